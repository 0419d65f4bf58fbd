# A program recorded through its robot build under the kernel emulation
# (ROBOT); the recording replays `same` against the unchanged program, its
# sim build (SIM_BUILD) and its robot build. With CHANGED, the replay of
# that changed program differs where EXPECT (a script that reads the
# recording) says: the recorded call, its time and the call sent there.
# SETTINGS (NAME=VALUE,...) are the recorded run's, which the replays take
# from the recording.
cmake_minimum_required(VERSION 3.19)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

set(setting_args "")
string(REPLACE "," ";" SETTINGS "${SETTINGS}")
foreach(setting IN LISTS SETTINGS)
  list(APPEND setting_args --setting ${setting})
endforeach()
run_checked(${CMAKE_COMMAND} -E env ROBOT_RECORD=${OUT}/rec ${SIM} --world ${WORLD} ${setting_args}
            --out ${OUT}/sim --quiet --until 60 --robot-build ${EMU} -- ${ROBOT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the recorded run failed (${rc}):\n${out}${err}")
endif()
get_filename_component(program ${ROBOT} NAME)
file(GLOB recordings ${OUT}/rec/${program}-*.jsonl)
list(LENGTH recordings n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one recording in ${OUT}/rec, found ${n}")
endif()

foreach(build sim robot)
  if(build STREQUAL "sim")
    run_checked(${SIM} replay ${recordings} --out ${OUT}/replay-sim -- ${SIM_BUILD})
  else()
    run_checked(${SIM} replay ${recordings} --out ${OUT}/replay-robot --robot-build ${EMU}
                -- ${ROBOT})
  endif()
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^replay: same\n")
    message(FATAL_ERROR "the ${build} build does not replay the same (${rc}):\n${out}${err}")
  endif()
endforeach()
if(NOT CHANGED)
  return()
endif()

include(${EXPECT})
run_checked(${SIM} replay ${recordings} --out ${OUT}/replay-changed -- ${CHANGED})
# The time as the replay tells it: seconds to the millisecond.
math(EXPR total_ms "(${expected} + 500) / 1000")
math(EXPR s "${total_ms} / 1000")
math(EXPR ms "${total_ms} % 1000")
string(LENGTH "${ms}" len)
while(len LESS 3)
  string(PREPEND ms "0")
  string(LENGTH "${ms}" len)
endwhile()
set(at "${s}.${ms} s")
if(NOT rc EQUAL 1 OR NOT out MATCHES "^replay: differs at ([0-9.]+ s)")
  message(FATAL_ERROR "${CHANGED} should differ from the recording (${rc}):\n${out}${err}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL at)
  message(FATAL_ERROR "${CHANGED} differs at ${CMAKE_MATCH_1}, expected ${at}:\n${out}")
endif()
if(NOT out MATCHES "recorded: ${recorded_call}" OR NOT out MATCHES "sent: +${sent_call}")
  message(FATAL_ERROR "the difference should be ${recorded_call} against ${sent_call}:\n${out}")
endif()
message(STATUS "${out}")
