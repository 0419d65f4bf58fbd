# robot-check: the first-boot diagnosis of a robot, installed beside the
# programs. Its sim build reports the loopback signal port that the sim
# builds of the programs listen on.
# One source per device (check_*.cpp); the GPIO chips are listed through
# the backend (platform/gpio_chips.h).
robot_program(robot-check CAMERA
  SOURCES robot_check.cpp check_report.cpp check_access.cpp check_settings.cpp check_devices.cpp
          check_controller.cpp check_switches.cpp check_rangers.cpp check_camera.cpp
          check_network.cpp
  LIBS robot_utf8)
target_link_libraries(robot-check PRIVATE ${OpenCV_LIBS})
target_include_directories(robot-check PRIVATE ${PROJECT_SOURCE_DIR}/platform)
if(TARGET robot-check-sim)
  target_link_libraries(robot-check-sim PRIVATE ${OpenCV_LIBS})
  target_include_directories(robot-check-sim BEFORE PRIVATE ${ROBOT_GENERATED_DIR}/net-sim)
  target_include_directories(robot-check-sim PRIVATE ${PROJECT_SOURCE_DIR}/platform)
endif()
