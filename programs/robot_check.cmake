# robot-check: the first-boot diagnosis of a robot, installed beside the
# programs. Its sim build reports the loopback signal port that the sim
# builds of the programs listen on.
robot_program(robot-check SOURCES robot_check.cpp CAMERA)
target_link_libraries(robot-check PRIVATE ${OpenCV_LIBS})
target_include_directories(robot-check PRIVATE ${PROJECT_SOURCE_DIR}/platform)
if(TARGET robot-check-sim)
  target_link_libraries(robot-check-sim PRIVATE ${OpenCV_LIBS})
  target_include_directories(robot-check-sim BEFORE PRIVATE ${ROBOT_GENERATED_DIR}/net-sim)
  target_include_directories(robot-check-sim PRIVATE ${PROJECT_SOURCE_DIR}/platform)
endif()
