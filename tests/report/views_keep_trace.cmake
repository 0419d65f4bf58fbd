# The report and the MCAP log change nothing of a run: robot-sim runs one
# world three times (neither; both; both again) and the output, trace and
# raw program output are the same byte for byte; report.html is written
# only when not turned off, and the two MCAP logs are the same byte for byte.
# -DSIM=robot-sim -DWORLD=file -DPROGRAM=path -DOUT=folder
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(opts_a --no-report)
set(opts_b --mcap ${OUT}/b.mcap)
set(opts_c --mcap ${OUT}/c.mcap)
foreach(run a b c)
  execute_process(COMMAND ${SIM} --world ${WORLD} --out ${OUT}/${run} ${opts_${run}} -- ${PROGRAM}
                  OUTPUT_FILE ${OUT}/${run}.log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run} ended with ${rc}; see ${OUT}/${run}.log")
  endif()
endforeach()
foreach(pair a.log:b.log a/trace.jsonl:b/trace.jsonl a/stdout.raw:b/stdout.raw b.mcap:c.mcap)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 one)
  list(GET pair 1 two)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${one} ${OUT}/${two}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${OUT}/${one} and ${OUT}/${two} differ")
  endif()
endforeach()
if(EXISTS ${OUT}/a/report.html OR EXISTS ${OUT}/a.mcap)
  message(FATAL_ERROR "--no-report wrote a report (or a log nobody asked for)")
endif()
if(NOT EXISTS ${OUT}/b/report.html)
  message(FATAL_ERROR "no ${OUT}/b/report.html")
endif()
message(STATUS "same output and trace with and without the report and the log")
