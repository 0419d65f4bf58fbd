# Runs wall_align in robot-sim on a world (whose expectations must hold) and
# then checks where the robot ended, from the trace's end record: its centre
# between X_MIN and X_MAX.
#   -DSIM=robot-sim -DWORLD=w.json -DPROGRAM=wall_align -DOUT=dir [-DX_MIN=a -DX_MAX=b]
execute_process(COMMAND ${SIM} --world ${WORLD} --out ${OUT} -- ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "robot-sim ended with ${rc}")
endif()
if(DEFINED X_MIN)
  file(STRINGS ${OUT}/trace.jsonl end REGEX "\"ev\":\"end\"")
  string(JSON x GET "${end}" x)
  if(x LESS X_MIN OR x GREATER X_MAX)
    message(FATAL_ERROR "the robot ends at x = ${x}, not within ${X_MIN} .. ${X_MAX}")
  endif()
  message("the robot ends at x = ${x}, within ${X_MIN} .. ${X_MAX}")
endif()
