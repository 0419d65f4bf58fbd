// Receiver settings of the loopback tests: listen on 127.0.0.1, any peer.
#ifndef ROBOT_NET_CONFIG_H
#define ROBOT_NET_CONFIG_H
#define ROBOT_BIND_ADDRESS "127.0.0.1"
#define ROBOT_PEER_ADDRESS ""
#endif
