# robot-sim sweep against the same seeds run one by one: the same verdicts,
# only the failing runs' folders kept, the summary as text and JSON; then
# the same sweep as command lines run by GNU parallel and collected.
#   -DSIM=robot-sim -DWORLD=file -DPROGRAM=program -DOUT=dir [-DPARALLEL=parallel]
set(first 1)
set(last 10)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --jobs 3
                        --out ${OUT}/sweep -- ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(passed 0)
set(failing "")
foreach(seed RANGE ${first} ${last})
  execute_process(COMMAND ${SIM} --world ${WORLD} --seed ${seed} --quiet --out ${OUT}/one
                          -- ${PROGRAM}
                  RESULT_VARIABLE one OUTPUT_QUIET ERROR_QUIET)
  if(one EQUAL 0)
    math(EXPR passed "${passed} + 1")
    if(EXISTS ${OUT}/sweep/seed-${seed})
      message(FATAL_ERROR "seed ${seed} passed but its folder was kept")
    endif()
  else()
    list(APPEND failing ${seed})
    if(NOT EXISTS ${OUT}/sweep/seed-${seed}/trace.jsonl)
      message(FATAL_ERROR "seed ${seed} failed but its folder is gone")
    endif()
    string(FIND "${out}" "  seed ${seed}: expect[" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "seed ${seed} failed alone but the summary does not say so:\n${out}")
    endif()
  endif()
endforeach()
math(EXPR runs "${last} - ${first} + 1")
if(passed EQUAL 0 OR passed EQUAL runs)
  message(FATAL_ERROR "the world should pass for some seeds and fail for others (${passed}/${runs})")
endif()
if(NOT rc EQUAL 1 OR NOT out MATCHES "passed ${passed}/${runs}\n$")
  message(FATAL_ERROR "sweep: status ${rc}, expected 1 and a last line passed ${passed}/${runs}:\n${out}\n${err}")
endif()
file(READ ${OUT}/sweep/summary.json json)
string(JSON jpassed GET "${json}" passed)
string(JSON jfailing LENGTH "${json}" failing)
list(LENGTH failing nfailing)
if(NOT jpassed EQUAL passed OR NOT jfailing EQUAL nfailing)
  message(FATAL_ERROR "summary.json disagrees: ${json}")
endif()
message(STATUS "sweep: passed ${passed}/${runs}, failing seeds ${failing}")

if(PARALLEL)
  execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --out ${OUT}/par
                          --list -- ${PROGRAM}
                  OUTPUT_FILE ${OUT}/jobs.txt RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sweep --list: status ${rc}")
  endif()
  execute_process(COMMAND ${PARALLEL} --will-cite -j 3 INPUT_FILE ${OUT}/jobs.txt RESULT_VARIABLE rc)
  execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --out ${OUT}/par
                          --collect
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out2)
  if(NOT out2 MATCHES "passed ${passed}/${runs}\n$")
    message(FATAL_ERROR "parallel and --collect: ${out2}")
  endif()
  message(STATUS "GNU parallel and --collect: passed ${passed}/${runs}")
endif()
