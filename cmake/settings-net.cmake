# Settings of the recognition-signal receiver (net/signal_link).
#
# ROBOT_BIND_ADDRESS is the robot's own IPv4 address on the field network,
# the one address the receiver listens on. The default keeps a build off the
# network. ROBOT_PEER_ADDRESS, when set, is the only address the receiver
# accepts a connection from; empty accepts the first peer that reaches it.

include(${CMAKE_CURRENT_LIST_DIR}/dotted_quad.cmake)

# Sets `out` to an error text when `value` is not a dotted IPv4 address
# (robot_dotted_quad), or when it is 255.255.255.255, which inet_addr cannot
# tell from its error result. Sets it empty when the address is good.
function(robot_net_check_ipv4 out value)
  robot_dotted_quad(quad "${value}")
  if(NOT quad)
    set(${out} "'${value}' is not an IPv4 address such as 192.168.1.10" PARENT_SCOPE)
  elseif(value STREQUAL "255.255.255.255")
    set(${out} "'${value}' is the broadcast address" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to an error text when the pair of settings is not usable.
function(robot_net_check_settings out bind peer)
  robot_net_check_ipv4(err "${bind}")
  if(err)
    set(${out} "ROBOT_BIND_ADDRESS: ${err}" PARENT_SCOPE)
    return()
  endif()
  if(NOT peer STREQUAL "")
    robot_net_check_ipv4(err "${peer}")
    if(NOT err AND peer STREQUAL "0.0.0.0")
      set(err "'0.0.0.0' is no peer's address (leave it empty to accept any peer)")
    endif()
    if(err)
      set(${out} "ROBOT_PEER_ADDRESS: ${err}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The checks above are also run on their own by a test (cmake -P).
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(ROBOT_BIND_ADDRESS "127.0.0.1" CACHE STRING
    "IPv4 address the signal receiver listens on (the robot's own address on the field network)")
set(ROBOT_PEER_ADDRESS "" CACHE STRING
    "IPv4 address of the recognition peer; empty accepts any peer that reaches the bind address")
robot_net_check_settings(robot_net_error "${ROBOT_BIND_ADDRESS}" "${ROBOT_PEER_ADDRESS}")
if(robot_net_error)
  message(FATAL_ERROR "${robot_net_error}")
endif()

# robot_net_config_header(FILE bind peer): the constants of the receiver.
function(robot_net_config_header file bind peer)
  file(CONFIGURE OUTPUT ${file} @ONLY CONTENT
"// Generated from the build settings; edit them with cmake -D, not here.
#ifndef ROBOT_NET_CONFIG_H
#define ROBOT_NET_CONFIG_H
#define ROBOT_BIND_ADDRESS \"@bind@\"
#define ROBOT_PEER_ADDRESS \"@peer@\"
#endif
")
endfunction()

robot_net_config_header(${ROBOT_GENERATED_DIR}/net_config.h
                        "${ROBOT_BIND_ADDRESS}" "${ROBOT_PEER_ADDRESS}")
# The simulator's builds of the programs listen where robot-sim's peer
# connects from the same machine, whatever the robot's settings.
robot_net_config_header(${ROBOT_GENERATED_DIR}/net-sim/net_config.h "127.0.0.1" "")
