// Scripted recognition peer for in-process tests of the programs that use
// the signal receiver. Linking robot_fake_peer swaps the receiver's socket
// calls (socket, setsockopt, bind, listen, accept, recv) for these fakes
// with -Wl,--wrap: nothing touches the network, a peer is connected at once
// and every receive returns the next scripted message.
#ifndef ROBOT_FAKE_PEER_H
#define ROBOT_FAKE_PEER_H

#include <functional>
#include <string>
#include <vector>

// No script, no failures, empty log; accept takes a peer from 127.0.0.1.
void fake_peer_reset();
// The next call of `call` ("socket", "bind", "listen" or "accept") fails
// with errno `err`.
void fake_peer_fail(const std::string &call, int err);
// Script of receives, in order: a message (its bytes arrive in one
// receive), a hang-up (the receive returns 0) or an interrupted receive
// (-1 with EINTR). Once the script has run out the peer stays connected
// and sends nothing more: the receive waits until the budget of virtual
// time is spent.
void fake_peer_send(const std::string &message);
void fake_peer_send_each(const std::string &codes); // one message per character
void fake_peer_hang_up();
void fake_peer_interrupt();
// Or each receive asks `next` for its message; "" is a hang-up.
void fake_peer_source(std::function<std::string()> next);
int fake_peer_receives(); // receive calls made, interrupted ones included
// "socket 2 1 0", "setsockopt 1 2 1", "bind 127.0.0.1 51000", "listen 128",
// "accept", "recv 1024 0".
const std::vector<std::string> &fake_peer_log();

#endif
