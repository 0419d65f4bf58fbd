# Determinism: runs robot-sim twice on one world and seed into two folders
# and compares its output, the trace and the program's raw output byte for
# byte. -DSIM=robot-sim -DWORLD=file -DPROGRAM=path -DOUT=folder
# [-DOPTIONS=a;b, more options of robot-sim]
file(MAKE_DIRECTORY ${OUT})
foreach(run a b)
  execute_process(COMMAND ${SIM} --world ${WORLD} --out ${OUT}/${run} ${OPTIONS} -- ${PROGRAM}
                  OUTPUT_FILE ${OUT}/${run}.log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run} ended with ${rc}; see ${OUT}/${run}.log")
  endif()
endforeach()
foreach(file a.log:b.log a/trace.jsonl:b/trace.jsonl a/stdout.raw:b/stdout.raw)
  string(REPLACE ":" ";" pair ${file})
  list(GET pair 0 one)
  list(GET pair 1 two)
  file(SIZE ${OUT}/${one} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${OUT}/${one} is empty")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${one} ${OUT}/${two}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${OUT}/${one} and ${OUT}/${two} differ")
  endif()
endforeach()
message(STATUS "two runs, identical output and trace")
