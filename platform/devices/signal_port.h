// The TCP port the signal receiver listens on for the recognition peer.
// robot-sim's peer keeps its own copy (see README.md here).
#ifndef ROBOT_DEVICES_SIGNAL_PORT_H
#define ROBOT_DEVICES_SIGNAL_PORT_H

#define SIGNAL_PORT 51000

#endif
