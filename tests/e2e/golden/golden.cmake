# Pins the trace of a world: runs robot-sim on one case of the list and
# compares the sha256 of its trace.jsonl with the one recorded there.
#
#   -DLIST=traces.txt -DSRC=project -DSIM=robot-sim -DBIN=sim-bin -DOUT=folder
#   -DCASE=name      checks that one case
#   -DUPDATE=ON      runs every case and writes their sums into the list
#
# The stage windows of a camera program are drawn nowhere (robot-sim's
# default), so no window toolkit prints into the trace.
cmake_minimum_required(VERSION 3.16)

function(golden_run name program world seed until out)
  file(REMOVE_RECURSE ${out})
  file(MAKE_DIRECTORY ${out})
  set(command ${SIM} --quiet --no-plot --world ${SRC}/${world} --seed ${seed} --until ${until}
              --out ${out}/run -- ${BIN}/${program})
  execute_process(COMMAND ${command} OUTPUT_FILE ${out}/log ERROR_FILE ${out}/log.err
                  RESULT_VARIABLE rc)
  if(NOT EXISTS ${out}/run/trace.jsonl)
    message(FATAL_ERROR "${name}: no trace (robot-sim ended with ${rc}; see ${out}/log.err)")
  endif()
  file(SHA256 ${out}/run/trace.jsonl sum)
  set(golden_sum ${sum} PARENT_SCOPE)
endfunction()

file(STRINGS ${LIST} lines)
set(found OFF)
set(updated "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    string(APPEND updated "${line}\n")
    continue()
  endif()
  string(REGEX REPLACE " +" ";" f "${line}")
  list(LENGTH f n)
  if(NOT n EQUAL 6)
    message(FATAL_ERROR "${LIST}: not six fields: ${line}")
  endif()
  list(GET f 0 name)
  list(GET f 1 program)
  list(GET f 2 world)
  list(GET f 3 seed)
  list(GET f 4 until)
  list(GET f 5 want)
  if(UPDATE)
    golden_run(${name} ${program} ${world} ${seed} ${until} ${OUT}/${name})
    string(REPLACE "${want}" "${golden_sum}" line "${line}")
    string(APPEND updated "${line}\n")
    message(STATUS "${name}: ${golden_sum}")
  elseif(name STREQUAL CASE)
    set(found ON)
    golden_run(${name} ${program} ${world} ${seed} ${until} ${OUT}/${name})
    if(NOT golden_sum STREQUAL want)
      # Its end in the log too: a machine of CI's keeps no folder to look at.
      file(STRINGS ${OUT}/${name}/run/trace.jsonl trace)
      list(LENGTH trace count)
      set(from 0)
      if(count GREATER 16)
        math(EXPR from "${count} - 16")
      endif()
      list(SUBLIST trace ${from} -1 tail)
      list(JOIN tail "\n" tail)
      message(FATAL_ERROR "${name}: the trace changed: sha256 ${golden_sum}, pinned ${want}; "
                          "see ${OUT}/${name}/run/trace.jsonl, which ends with:\n${tail}")
    endif()
    message(STATUS "${name}: the trace is the pinned one")
  endif()
endforeach()
if(UPDATE)
  file(WRITE ${LIST} "${updated}")
elseif(NOT found)
  message(FATAL_ERROR "${LIST}: no case ${CASE}")
endif()
