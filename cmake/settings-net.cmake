# Settings of the recognition-signal receiver (net/signal_link).
#
# ROBOT_BIND_ADDRESS is the robot's own IPv4 address on the field network,
# the one address the receiver listens on. The default keeps a build off the
# network. ROBOT_PEER_ADDRESS, when set, is the only address the receiver
# accepts a connection from; empty accepts the first peer that reaches it.

set(ROBOT_BIND_ADDRESS "127.0.0.1" CACHE STRING
    "IPv4 address the signal receiver listens on (the robot's own address on the field network)")
set(ROBOT_PEER_ADDRESS "" CACHE STRING
    "IPv4 address of the recognition peer; empty accepts any peer that reaches the bind address")
robot_settings_check(ROBOT_BIND_ADDRESS ROBOT_PEER_ADDRESS)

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
