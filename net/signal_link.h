// Receiver of the recognition peer's signals: the robot's TCP server end on
// port 51000. The peer connects once and sends single characters:
// '1' (49) ball, '2' (50) nothing, '3' (51) colour cone, '4' (52) ball and
// colour cone. The signal code is the first byte of the latest message, 0
// until the first one arrives.
#ifndef ROBOT_SIGNAL_LINK_H
#define ROBOT_SIGNAL_LINK_H

// Listens on the robot's address and blocks until the peer has connected.
// Returns 0, or -1 when the socket cannot be set up (reported on standard
// error with the failing call's name).
int com_recv_set(void);
// Blocks for the peer's next message, prints its line and returns the
// signal code. Once the peer has gone, returns the last code at once;
// without a connection (com_recv_set failed) it returns the stored code
// without reading anything.
int com_recv_get(void);
// 1 once a receive has found the connection closed by the peer or failed,
// else 0. A program whose operator link is gone stops the robot on it.
int com_recv_peer_gone(void);

#endif
