# The robot build links the receiver as configured, the sim build its
# loopback copy.
robot_program(signal_drive SOURCES signal_drive.cpp)
target_link_libraries(signal_drive PRIVATE signal_link_object)
if(TARGET signal_drive-sim)
  target_link_libraries(signal_drive-sim PRIVATE signal_link_sim_object)
endif()
