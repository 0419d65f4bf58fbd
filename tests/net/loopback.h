// The signal receiver against real TCP clients on loopback. The receiver
// runs in a child process (its sockets and code last as long as a process)
// and reports the result of every call on a pipe; the test plays the peer.
#ifndef ROBOT_TEST_LOOPBACK_H
#define ROBOT_TEST_LOOPBACK_H

#include <string>
#include <sys/types.h>

struct receiver {
    pid_t pid = -1;
    int report = -1;
    int out_fd = -1, err_fd = -1;
};

// Waits (up to 30 s) until nothing holds 127.0.0.1:51000. The port is fixed
// and machine-wide: another checkout's tests or a robot-sim run may hold it
// for a moment. Each test process also holds /tmp/robot-port51000.lock for
// its run, as the end-to-end runs on the port do, so that runs from other
// checkouts wait for each other.
void port_wait_free();

// Starts a child that calls com_recv_set and then, when that returned 0,
// com_recv_get `gets` times. `prepare` runs in the child first. It waits
// for the port to be free first, unless the test holds the port itself
// (`port_held`).
receiver receiver_start(int gets, void (*prepare)() = nullptr, bool port_held = false);
// The child's next result; -1000 when it reports nothing within 10 s (a
// guard against a receiver that blocks, not a measurement).
int receiver_next(receiver &r);
// Waits for the child (killed when it has not ended within 10 s) and
// returns what it wrote to standard output and standard error.
struct receiver_output {
    std::string out, err;
    bool ended = false; // it ended by itself
};
receiver_output receiver_finish(receiver &r);

// A peer connected to 127.0.0.1:51000 from `from` (any local address when
// null), retrying while the receiver is not listening yet; -1 on failure.
int peer_connect(const char *from = nullptr);
// One connect attempt to `to`:51000; the errno of the failure, 0 when it
// connected (the socket is closed again).
int peer_try(const char *to);
void peer_send(int fd, const std::string &message);
// True when the receiver closed the connection (end of stream or reset).
bool peer_closed(int fd);

#endif
