# Runs the program that prints lines which are not all UTF-8 and reads its
# trace strictly: bytes that start no character come back as \u00XX with
# their value, whole characters as they were.
#   -DSIM= -DWORLD= -DPROGRAM= -DCHECK= -DOUT=
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${SIM} --world ${WORLD} --quiet --out ${OUT} -- ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "robot-sim exit status ${rc}\n${log}")
endif()
execute_process(COMMAND ${CHECK} ${OUT}/trace.jsonl "\\u30ab\\u30e1\\u00e3\\u0083"
                        "\\u00ff raw \\u00c0\\u00af" "\\u6570\\u5b57 7"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the trace is not what a strict reader takes:\n${log}")
endif()
message(STATUS "${log}")
