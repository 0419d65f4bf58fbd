// The recognition peer's TCP connection to the program's signal port: it
// connects, sends what the model's peer reports, and hangs up.
#include "session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// The bytes with those that do not print shown as \xNN.
std::string printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}
} // namespace

void Session::peer_send_due() {
    while (peer_fd_ >= 0 && next_send_us_ >= 0 && next_send_us_ <= model_.now()) {
        std::string bytes, error;
        bool hangup = false;
        if (!w_.peer.script.empty()) {
            const PeerSend &s = w_.peer.script[script_next_++];
            bytes = s.bytes;
            hangup = s.hangup;
            next_send_us_ = script_next_ < w_.peer.script.size()
                                ? (int64_t)std::llround(w_.peer.script[script_next_].at * 1e6)
                                : -1;
        } else {
            bytes = std::string(1, model_.peer_report(error));
            next_send_us_ += (int64_t)std::llround(w_.peer.period * 1e6);
            if (peer_junk_.chance(w_.peer.junk)) {
                // Bytes that are no signal come along: noise on the link.
                static const char junk[] = {'0', '5', '9', 'x', '\n', '\r', '\0', '\xff'};
                bytes.insert(bytes.begin(), junk[peer_junk_.next() % sizeof junk]);
                error += error.empty() ? "junk" : ",junk";
            }
        }
        if (hangup) {
            peer_close("hangs up");
            return;
        }
        peer_out_ += bytes;
        peer_flush();
        TraceLine line = TraceLine(model_.now(), "peer").text("send", bytes);
        std::string told = cut_middle(bytes, 4096, 4096);
        if (error.empty()) {
            rec_.say(model_.now(), "peer", "sends '" + told + "'");
        } else {
            rec_.say(model_.now(), "peer", "sends '" + printable(told) + "' (" + error + ")");
            line.text("error", error);
        }
        rec_.trace(line);
        unread_ += bytes.size();
        if (bytes.size() > kLargeMessage)
            large_left_ += bytes.size();
    }
}

// Sends what the socket takes of the peer's bytes, never waiting: a message
// larger than the socket's buffers flows as the program reads it, robot-sim
// sending more at each of its waits.
void Session::peer_flush() {
    int fd = peer_fd_ >= 0 ? peer_fd_ : peer_drain_fd_;
    while (fd >= 0 && !peer_out_.empty()) {
        ssize_t n = send(fd, peer_out_.data(), peer_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            peer_out_.erase(0, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            return;
        else
            peer_out_.clear(); // the program's end is gone
    }
    if (peer_drain_fd_ >= 0 && peer_out_.empty()) {
        close(peer_drain_fd_);
        peer_drain_fd_ = -1;
    }
}

// The peer's socket while bytes wait to be sent on it, or -1.
int Session::peer_waiting_fd() const {
    if (peer_out_.empty())
        return -1;
    return peer_fd_ >= 0 ? peer_fd_ : peer_drain_fd_;
}

void Session::peer_close(const char *why) {
    if (peer_fd_ < 0) {
        peer_done_ = true;
        return;
    }
    // Bytes still waiting go out first; the socket closes when they have.
    if (!peer_out_.empty() && peer_drain_fd_ < 0)
        peer_drain_fd_ = peer_fd_;
    else
        close(peer_fd_);
    peer_fd_ = -1;
    peer_done_ = true;
    rec_.say(model_.now(), "peer", why);
    rec_.trace(TraceLine(model_.now(), "peer").text("close", why));
}

// The peer's end breaks off (a reset, not an orderly close); it connects
// again a second later when the program waits for it.
void Session::peer_reset() {
    if (peer_fd_ < 0)
        return;
    peer_out_.clear(); // a reset loses what was on its way
    large_left_ = 0;
    struct linger hard = {1, 0};
    setsockopt(peer_fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer_fd_);
    peer_fd_ = -1;
    back_at_us_ = model_.now() + 1000000;
    rec_.say(model_.now(), "peer", "resets the connection");
    rec_.trace(TraceLine(model_.now(), "peer").text("close", "reset"));
}

bool Session::peer_connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)w_.peer.port);
    inet_pton(AF_INET, w_.peer.address.c_str(), &a.sin_addr);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        rec_.say(model_.now(), "peer",
                 "cannot connect to " + w_.peer.address + ":" + std::to_string(w_.peer.port) +
                     ": " + strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    peer_fd_ = fd;
    if (peer_drain_fd_ >= 0)
        close(peer_drain_fd_);
    peer_drain_fd_ = -1;
    peer_out_.clear();
    large_left_ = 0;
    result_.peer_connected = true;
    rec_.say(model_.now(), "peer",
             "connected to " + w_.peer.address + ":" + std::to_string(w_.peer.port));
    rec_.trace(TraceLine(model_.now(), "peer").text("connect", w_.peer.address));
    unread_ = 0;
    if (script_next_ < w_.peer.script.size())
        next_send_us_ = (int64_t)std::llround(w_.peer.script[script_next_].at * 1e6);
    else if (!w_.peer.script.empty())
        next_send_us_ = -1; // the script is done
    else
        next_send_us_ = model_.now();
    if (next_send_us_ < model_.now())
        next_send_us_ = model_.now();
    return true;
}

} // namespace sim
