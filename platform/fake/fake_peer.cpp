/*
 * Stands in for the kernel's side of a listening socket: the test queues failures and receives in
 * one shared state, and the __wrap_ functions use them up as the code under test makes its calls.
 * Each wrapped call logs itself before its result is decided, so a failed call shows in the log as
 * well. The script has to be set before the program runs, because a receive that finds neither
 * script nor source ends the run through the virtual clock.
 */
#include "fake_peer.h"
#include "fake_devices.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Handles far above anything the test process has open.
const int listen_fd = 900;
const int client_fd = 901;

enum kind { MESSAGE, HANG_UP, INTERRUPT };

struct receive {
    kind what;
    std::string bytes;
};

// The map holds one pending error per call name, so a second failure set for the same call before
// it happens replaces the first.
struct peer_state {
    std::map<std::string, int> failing;
    std::deque<receive> script;
    std::function<std::string()> source;
    int receives = 0;
    std::vector<std::string> log;
};

peer_state &ps() {
    static peer_state s;
    return s;
}

// True (with errno set) when the test made this call fail.
bool failing(const char *call) {
    auto it = ps().failing.find(call);
    if (it == ps().failing.end())
        return false;
    errno = it->second;
    // A failure strikes once: the entry is gone before the wrapped call returns -1, so a retry of
    // the same call succeeds.
    ps().failing.erase(it);
    return true;
}

} // namespace

void fake_peer_reset() {
    ps() = peer_state();
}

void fake_peer_fail(const std::string &call, int err) {
    ps().failing[call] = err;
}

void fake_peer_send(const std::string &message) {
    ps().script.push_back({MESSAGE, message});
}

void fake_peer_send_each(const std::string &codes) {
    // "53" queues two messages, "5" and "3", which take two receives.
    for (char c : codes)
        fake_peer_send(std::string(1, c));
}

void fake_peer_hang_up() {
    ps().script.push_back({HANG_UP, ""});
}

void fake_peer_interrupt() {
    ps().script.push_back({INTERRUPT, ""});
}

void fake_peer_source(std::function<std::string()> next) {
    // While a source is set it wins over the script, whose items stay queued untouched.
    ps().source = std::move(next);
}

int fake_peer_receives() {
    return ps().receives;
}

const std::vector<std::string> &fake_peer_log() {
    return ps().log;
}

extern "C" int __wrap_socket(int domain, int type, int protocol) {
    ps().log.push_back("socket " + std::to_string(domain) + " " + std::to_string(type) + " " +
                       std::to_string(protocol));
    return failing("socket") ? -1 : listen_fd;
}

extern "C" int __wrap_setsockopt(int, int level, int name, const void *value, socklen_t size) {
    // An option value that is not the size of an int is logged as 0. The failure map is not asked
    // here, so this call cannot be made to fail.
    int on = 0;
    if (size == sizeof on)
        memcpy(&on, value, sizeof on);
    ps().log.push_back("setsockopt " + std::to_string(level) + " " + std::to_string(name) + " " +
                       std::to_string(on));
    return 0;
}

// With 64-bit time_t on a 32-bit target (Debian 13 armhf) <sys/socket.h>
// sends setsockopt() to __setsockopt64.
extern "C" int __wrap___setsockopt64(int fd, int level, int name, const void *value,
                                     socklen_t size) {
    return __wrap_setsockopt(fd, level, name, value, size);
}

extern "C" int __wrap_bind(int, const struct sockaddr *address, socklen_t size) {
    std::string entry = "bind";
    // Other address families are logged as a bare "bind", since only an IPv4 address can be read
    // through sockaddr_in.
    if (address->sa_family == AF_INET && size == sizeof(sockaddr_in)) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        entry +=
            std::string(" ") + inet_ntoa(in->sin_addr) + " " + std::to_string(ntohs(in->sin_port));
    }
    ps().log.push_back(entry);
    return failing("bind") ? -1 : 0;
}

extern "C" int __wrap_listen(int, int backlog) {
    ps().log.push_back("listen " + std::to_string(backlog));
    return failing("listen") ? -1 : 0;
}

extern "C" int __wrap_accept(int, struct sockaddr *address, socklen_t *size) {
    ps().log.push_back("accept");
    if (failing("accept"))
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(40000);
    from.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (address && size && *size >= sizeof from) {
        memcpy(address, &from, sizeof from);
        *size = sizeof from;
    }
    return client_fd;
}

extern "C" ssize_t __wrap_recv(int, void *buffer, size_t size, int flags) {
    auto &s = ps();
    // Counted before the outcome is known, so the receive that runs out the budget is included.
    s.receives++;
    s.log.push_back("recv " + std::to_string(size) + " " + std::to_string(flags));
    receive r{HANG_UP, ""};
    if (s.source) {
        r.bytes = s.source();
        r.what = r.bytes.empty() ? HANG_UP : MESSAGE;
    } else if (!s.script.empty()) {
        r = s.script.front();
        s.script.pop_front();
    } else {
        fake_wait_out_budget(); // the peer stays and sends nothing more
    }
    if (r.what == INTERRUPT) {
        errno = EINTR;
        return -1;
    }
    if (r.what == HANG_UP)
        return 0;
    // An empty message gives n = 0, which the receiver cannot tell from a hang-up.
    size_t n = r.bytes.size() < size ? r.bytes.size() : size;
    memcpy(buffer, r.bytes.data(), n);
    return (ssize_t)n;
}
