// The receiver built to accept any peer, against real clients on loopback.
#include "loopback.h"
#include "signal_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Expected output lines for the messages "1" to "4": ball recognised, could not recognise, traffic
// cone recognised, ball and cone recognised.
const std::string L1 = "ボールを認識しました。\n";
const std::string L2 = "認識できませんでした。\n";
const std::string L3 = "カラーコーンを認識しました。\n";
const std::string L4 = "ボール&カラーコーンを認識しました。\n";

struct one_message {
    std::string message;
    int code;
    std::string line;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// one_message. It shows a case by its code and leaves the message bytes out.
void PrintTo(const one_message &m, std::ostream *os) {
    *os << "code " << m.code;
}

class OneMessage : public ::testing::TestWithParam<one_message> {};

// The first byte counts as an unsigned code: "12" gives 49 and a single line, "\xff" gives 255 and
// not -1. The set-up text "that's all" has no newline, so the message's line follows it directly.
TEST_P(OneMessage, GivesTheCodeOfItsFirstByteAndOneLine) {
    const auto &c = GetParam();
    receiver r = receiver_start(1);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, c.message);
    EXPECT_EQ(receiver_next(r), c.code);
    close(peer);
    receiver_output o = receiver_finish(r);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.out, "that's all" + c.line);
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, OneMessage,
    ::testing::Values(one_message{"1", 49, L1}, one_message{"2", 50, L2}, one_message{"3", 51, L3},
                      one_message{"4", 52, L4}, one_message{"12", 49, L1},
                      one_message{"x", 120, "error\n"}, one_message{"\n", 10, "error\n"},
                      one_message{"\xff", 255, "error\n"}, one_message{"0", 48, "error\n"},
                      one_message{"5", 53, "error\n"}),
    [](const ::testing::TestParamInfo<one_message> &info) {
        // gtest needs unique names, and "1" and "12" share code 49; the size tells them apart as
        // code49_1byte and code49_2byte.
        return "code" + std::to_string(info.param.code) + "_" +
               std::to_string(info.param.message.size()) + "byte";
    });

TEST(SignalLink, ANonSignalIsStoredUntilTheNextMessage) {
    receiver r = receiver_start(2);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "x");
    EXPECT_EQ(receiver_next(r), 120);
    // Sent only after the first result is in: TCP could otherwise join both bytes into one read,
    // which would give a single code.
    peer_send(peer, "2");
    EXPECT_EQ(receiver_next(r), 50);
    close(peer);
    EXPECT_EQ(receiver_finish(r).out, "that's allerror\n" + L2);
}

TEST(SignalLink, AfterTheHangUpEveryCallReturnsTheLastCodeAtOnce) {
    receiver r = receiver_start(4);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "3");
    EXPECT_EQ(receiver_next(r), 51);
    close(peer);
    // These calls find the stream ended, return the stored 51 and print nothing, which is why L3
    // appears once below.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(receiver_next(r), 51) << "call " << i;
    receiver_output o = receiver_finish(r);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.out, "that's all" + L3);
}

TEST(SignalLink, TheCodeIsZeroWhenThePeerLeavesWithoutAMessage) {
    receiver r = receiver_start(2);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    close(peer);
    // This first 0 is the set-up succeeding, since a connection the peer has already closed can
    // still be accepted; the next two are the stored code before any message.
    EXPECT_EQ(receiver_next(r), 0);
    EXPECT_EQ(receiver_next(r), 0);
    EXPECT_EQ(receiver_next(r), 0);
    EXPECT_EQ(receiver_finish(r).out, "that's all");
}

TEST(SignalLink, AnyPeerGetsInWhenNoPeerAddressIsSet) {
    receiver r = receiver_start(1);
    // Loopback covers more than one address, which gives a peer that differs from the address the
    // receiver listens on.
    int peer = peer_connect("127.0.0.3");
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "4");
    EXPECT_EQ(receiver_next(r), 52);
    close(peer);
    receiver_output o = receiver_finish(r);
    EXPECT_EQ(o.out, "that's all" + L4);
    EXPECT_EQ(o.err, "");
}

TEST(SignalLink, ListensOnTheBindAddressOnly) {
    receiver r = receiver_start(1);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    // The peer above is already connected, so a refusal here comes from the address and not from a
    // receiver that has yet to listen.
    EXPECT_EQ(peer_try("127.0.0.2"), ECONNREFUSED);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "1");
    EXPECT_EQ(receiver_next(r), 49);
    close(peer);
    receiver_finish(r);
}

// Another listener on the signal port (reusing it past earlier tests'
// TIME_WAIT). Returns its socket, or -1.
int port_take() {
    port_wait_free();
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(51000);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    // Listening is needed, not just binding: on Linux two sockets with SO_REUSEADDR can share a
    // port as long as neither listens.
    if (bind(taken, (sockaddr *)&a, sizeof a) != 0 || listen(taken, 1) != 0) {
        close(taken);
        return -1;
    }
    return taken;
}

TEST(SignalLink, APortAlreadyTakenIsReportedAndSetUpFails) {
    int taken = port_take();
    ASSERT_GE(taken, 0) << strerror(errno);
    // The test itself holds the port, so waiting for it to become free would use up the full 30 s.
    receiver r = receiver_start(1, nullptr, true);
    EXPECT_EQ(receiver_next(r), -1); // at once, not after waiting in accept
    receiver_output o = receiver_finish(r);
    close(taken);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.err, std::string("bind: ") + strerror(EADDRINUSE) + "\n");
    EXPECT_EQ(o.out, "");
}

// After a failed set-up there is no connection: a receive returns the
// stored code without reading anything, not even a socket that happens to
// be standard input.
TEST(SignalLink, AfterAFailedSetUpNothingIsRead) {
    int taken = port_take();
    ASSERT_GE(taken, 0) << strerror(errno);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The waiting "3" is bait: a receiver reading descriptor 0 would return 51 and use the byte
    // up.
    ASSERT_EQ(write(sv[1], "3", 1), 1);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(sv[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // The exit codes carry the failed step to the parent; 0 means that all the checks held.
        if (com_recv_set() != -1)
            _exit(1);
        if (com_recv_get() != 0 || com_recv_peer_gone() != 0)
            _exit(2);
        char c = 0;
        // MSG_DONTWAIT turns a missing byte into a failure instead of a hang.
        if (recv(0, &c, 1, MSG_DONTWAIT) != 1 || c != '3')
            _exit(3); // the receiver took it
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(taken);
    close(sv[0]);
    close(sv[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: set-up did not fail, 2: not the stored code 0, "
                                         "3: standard input was read";
}

void no_descriptors_left() {
    // Descriptors 0 to 2 use up a limit of 3, so the next socket call fails with EMFILE. The limit
    // binds new descriptors only: the report pipe, already open, keeps working. This runs in the
    // child and leaves the test program's own limit alone.
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(SignalLink, AFailingSocketIsReportedAndSetUpFails) {
    receiver r = receiver_start(1, no_descriptors_left);
    EXPECT_EQ(receiver_next(r), -1);
    receiver_output o = receiver_finish(r);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.err, std::string("socket: ") + strerror(EMFILE) + "\n");
    EXPECT_EQ(o.out, "");
}

// Connections on local port 51000 in TIME_WAIT, from /proc/net/tcp.
int time_wait_on_port() {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    int count = 0;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Ports are listed in hex, 51000 being C738, and 06 is the state TIME_WAIT. The length
        // check comes first because substr needs at least five characters to step back over.
        if (local.size() > 5 && local.substr(local.size() - 5) == ":C738" && state == "06")
            count++;
    }
    return count;
}

TEST(SignalLink, ARestartRightAfterARunFindsThePortFree) {
    receiver first = receiver_start(1);
    int peer = peer_connect();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(first), 0);
    peer_send(peer, "1");
    EXPECT_EQ(receiver_next(first), 49);
    // The end that closes first keeps TIME_WAIT. Closing the peer first would put that state on
    // the peer's own port and leave 51000 without the leftover this test needs.
    receiver_finish(first); // the robot's end closes first ...
    EXPECT_TRUE(peer_closed(peer));
    close(peer); // ... and waits out TIME_WAIT
    // Confirms that the leftover exists before the second run has to bind past it.
    ASSERT_GE(time_wait_on_port(), 1);

    receiver second = receiver_start(1);
    peer = peer_connect();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(second), 0);
    peer_send(peer, "2");
    EXPECT_EQ(receiver_next(second), 50);
    close(peer);
    receiver_output o = receiver_finish(second);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "that's all" + L2);
}

} // namespace
