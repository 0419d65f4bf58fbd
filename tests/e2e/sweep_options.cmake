# What robot-sim sweep passes to each run: --no-report, --no-plot, --mcap
# and --watchdog shape what a kept run folder holds; with --robot-build the
# robot build runs with the kernel emulation and gives the sim build's verdicts.
#   -DSIM=robot-sim -DWORLD=file -DPROGRAM=sim build -DOUT=dir
#   [-DROBOT=robot build -DLIB=kernel emulation]
set(seeds 1-6)
file(REMOVE_RECURSE ${OUT})

function(sweep dir)
  execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${seeds} --jobs 3 --out ${OUT}/${dir}
                          ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "passed [0-9]+/6\n$")
    message(FATAL_ERROR "sweep ${ARGN}: status ${rc}:\n${out}\n${err}")
  endif()
  string(REGEX MATCHALL "  seed [0-9]+:" failing "${out}")
  string(REGEX MATCH "passed [0-9]+/6" passed "${out}")
  set(failing "${failing}" PARENT_SCOPE)
  set(passed "${passed}" PARENT_SCOPE)
endfunction()

sweep(plain -- ${PROGRAM})
set(plain_failing "${failing}")
set(plain_passed "${passed}")
if(plain_failing STREQUAL "")
  message(FATAL_ERROR "the world should fail for some of the seeds ${seeds}")
endif()

sweep(bare --no-report --no-plot --mcap --watchdog 30 -- ${PROGRAM})
if(NOT failing STREQUAL plain_failing)
  message(FATAL_ERROR "the options changed the verdicts: ${failing} against ${plain_failing}")
endif()
foreach(entry IN LISTS failing)
  string(REGEX MATCH "[0-9]+" seed "${entry}")
  set(dir ${OUT}/bare/seed-${seed})
  if(NOT EXISTS ${dir}/run.mcap OR NOT EXISTS ${dir}/trace.jsonl.gz)
    message(FATAL_ERROR "seed ${seed}: no run.mcap or trace.jsonl.gz in its kept folder")
  endif()
  if(EXISTS ${dir}/report.html OR EXISTS ${dir}/field.png)
    message(FATAL_ERROR "seed ${seed}: report.html or field.png written despite --no-report --no-plot")
  endif()
  if(NOT EXISTS ${OUT}/plain/seed-${seed}/report.html OR EXISTS ${OUT}/plain/seed-${seed}/run.mcap)
    message(FATAL_ERROR "seed ${seed}: without the options, a report and no MCAP log are expected")
  endif()
endforeach()

# The command lines carry the options too.
execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds 2-2 --out ${OUT}/list --list --no-report
                        --mcap --watchdog 30 -- ${PROGRAM}
                OUTPUT_VARIABLE lines)
foreach(want "'--watchdog' '30'" "'--no-report'" "'--mcap' '--keep' '20'")
  string(FIND "${lines}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--list: ${want} missing from\n${lines}")
  endif()
endforeach()

if(ROBOT AND LIB)
  sweep(robot --no-report --robot-build ${LIB} -- ${ROBOT})
  if(NOT failing STREQUAL plain_failing OR NOT passed STREQUAL plain_passed)
    message(FATAL_ERROR "robot build: ${passed}, failing ${failing}; sim build: ${plain_passed}, ${plain_failing}")
  endif()
endif()
message(STATUS "sweep options: ${plain_passed}, failing${plain_failing}")
