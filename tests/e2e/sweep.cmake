# robot-sim sweep against the same seeds run one by one: the same verdicts,
# only the failing runs' folders kept (their traces compressed; the others
# leave their result files), the summary as text and JSON, a disk estimate
# first; then --keep 1, and the same sweep as command lines run by GNU
# parallel and collected (labelled with the program and realism of the lines).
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
    if(EXISTS ${OUT}/sweep/seed-${seed}/trace.jsonl.gz OR EXISTS ${OUT}/sweep/seed-${seed}/report.html
       OR NOT EXISTS ${OUT}/sweep/seed-${seed}/result.txt)
      message(FATAL_ERROR "seed ${seed} passed but its folder was kept, or its result went")
    endif()
  else()
    list(APPEND failing ${seed})
    if(NOT EXISTS ${OUT}/sweep/seed-${seed}/trace.jsonl.gz OR EXISTS ${OUT}/sweep/seed-${seed}/trace.jsonl)
      message(FATAL_ERROR "seed ${seed} failed but its folder is gone or its trace not compressed")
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
if(NOT err MATCHES "^robot-sim: disk for the sweep: about [0-9.]+ MB at most \\(3 runs at a time")
  message(FATAL_ERROR "sweep: no disk estimate first:\n${err}")
endif()
file(READ ${OUT}/sweep/summary.json json)
string(JSON jpassed GET "${json}" passed)
string(JSON jfailing LENGTH "${json}" failing)
list(LENGTH failing nfailing)
if(NOT jpassed EQUAL passed OR NOT jfailing EQUAL nfailing)
  message(FATAL_ERROR "summary.json disagrees: ${json}")
endif()
# index.html: a row per seed, a link to the kept report of each failing one.
file(READ ${OUT}/sweep/index.html index)
foreach(seed RANGE ${first} ${last})
  set(link "<a href=\"seed-${seed}/report.html\">")
  string(FIND "${index}" "<tr><td>${seed}</td>" row)
  string(FIND "${index}" "${link}" at)
  list(FIND failing ${seed} fails)
  set(is_failing FALSE)
  if(NOT fails EQUAL -1)
    set(is_failing TRUE)
  endif()
  set(linked FALSE)
  if(NOT at EQUAL -1)
    set(linked TRUE)
  endif()
  if(row EQUAL -1 OR NOT is_failing STREQUAL linked)
    message(FATAL_ERROR "index.html: seed ${seed} without its row or with a wrong link:\n${index}")
  endif()
  if(NOT fails EQUAL -1 AND NOT EXISTS ${OUT}/sweep/seed-${seed}/report.html)
    message(FATAL_ERROR "index.html links seed ${seed}'s report, which is not there")
  endif()
endforeach()
message(STATUS "sweep: passed ${passed}/${runs}, failing seeds ${failing}")

# --keep 1: one failing run keeps its folder, every other one its result;
# the summary tells them all.
execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --jobs 3 --keep 1
                        --out ${OUT}/keep -- ${PROGRAM}
                OUTPUT_VARIABLE out_keep ERROR_QUIET)
set(kept 0)
foreach(seed IN LISTS failing)
  if(EXISTS ${OUT}/keep/seed-${seed}/trace.jsonl.gz)
    math(EXPR kept "${kept} + 1")
  elseif(NOT EXISTS ${OUT}/keep/seed-${seed}/result.txt OR EXISTS ${OUT}/keep/seed-${seed}/report.html)
    message(FATAL_ERROR "--keep 1: seed ${seed} neither kept nor left as its result")
  endif()
  string(FIND "${out_keep}" "  seed ${seed}: expect[" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--keep 1: the summary leaves out failing seed ${seed}:\n${out_keep}")
  endif()
endforeach()
if(NOT kept EQUAL 1)
  message(FATAL_ERROR "--keep 1 kept ${kept} failing folders")
endif()

if(PARALLEL)
  execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --out ${OUT}/par
                          --realism none --list -- ${PROGRAM}
                  OUTPUT_FILE ${OUT}/jobs.txt RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sweep --list: status ${rc}")
  endif()
  execute_process(COMMAND ${PARALLEL} --will-cite -j 3 INPUT_FILE ${OUT}/jobs.txt RESULT_VARIABLE rc)
  execute_process(COMMAND ${SIM} sweep --world ${WORLD} --seeds ${first}-${last} --out ${OUT}/par
                          --collect
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out2)
  if(NOT out2 MATCHES "passed ${passed}/${runs}\n$" OR NOT out2 MATCHES "^sweep of [^\n]* with ${PROGRAM}, seeds ${first}-${last}, realism none\n")
    message(FATAL_ERROR "parallel and --collect: ${out2}")
  endif()
  message(STATUS "GNU parallel and --collect: passed ${passed}/${runs}")
endif()
