# A run recorded (ROBOT_RECORD) and made into a report by `robot-sim report`:
# the program (the robot build under the kernel emulation when EMU is
# given, else the sim build) on WORLD, its recording in OUT/rec, the report
# and its MCAP log in OUT/report.
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${OUT})
set(robot_build "")
if(EMU)
  set(robot_build --robot-build ${EMU})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ROBOT_RECORD=${OUT}/rec ${SIM} --world ${WORLD}
                        --out ${OUT}/sim --quiet --until 60 ${robot_build} -- ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the recorded run failed (${rc}):\n${out}${err}")
endif()
file(GLOB recording ${OUT}/rec/*.jsonl)
execute_process(COMMAND ${SIM} report ${recording} --out ${OUT}/report --mcap ${OUT}/report.mcap
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^robot-sim report: .*/report.html: [0-9]+ events")
  message(FATAL_ERROR "robot-sim report failed (${rc}):\n${out}${err}")
endif()
