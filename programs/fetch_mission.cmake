# The robot build links the receiver as configured, the sim build its
# loopback copy.
robot_program(fetch_mission SOURCES fetch_mission.cpp)
target_link_libraries(fetch_mission PRIVATE signal_link_object)
if(TARGET fetch_mission-sim)
  target_link_libraries(fetch_mission-sim PRIVATE signal_link_sim_object)
endif()
