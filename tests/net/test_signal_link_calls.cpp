// The receiver as built, on the scripted peer: the socket calls it makes,
// the failures it reports and the receives it retries.
#include "fake_peer.h"
#include "net_config.h"
#include "program_run.h"
#include "signal_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Runs the receiver's set-up and two receives as a run of its own, then compares the socket calls,
// the results and both output streams with a script. A test first loads the peer with failures,
// messages, interruptions or a hang-up, then starts set_up_then_get_twice, whose bracketed numbers
// land in the same output as the receiver's lines and so show their order. SetUp clears both fakes
// first, so that a script left over from one test can't reach the next.
class SignalLinkCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        fake_peer_reset();
    }
};

// Receives only after a set-up that returned 0; after a failure the output is just the bracketed
// result, so a test can see that nothing was received.
int set_up_then_get_twice() {
    int result = com_recv_set();
    printf("[%d]", result);
    if (result == 0) {
        printf("[%d]", com_recv_get());
        printf("[%d]", com_recv_get());
        printf("[gone %d]", com_recv_peer_gone());
    }
    return result;
}

TEST_F(SignalLinkCalls, ListensOnTheBindAddressAndReusesIt) {
    fake_peer_send("1");
    fake_peer_hang_up();
    program_run run = program_run_entry(set_up_then_get_twice, 1000000);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(run.result, 0);
    // SO_REUSEADDR (SOL_SOCKET 1, option 2) before the bind.
    std::vector<std::string> expected = {
        "socket 2 1 0", "setsockopt 1 2 1", std::string("bind ") + ROBOT_BIND_ADDRESS + " 51000",
        "listen 128",   "accept",           "recv 1024 0",
        "recv 1024 0"};
    EXPECT_EQ(run.peer_log, expected);
    // 49 is the character '1'. The second receive meets the hang-up: it returns 49 again without a
    // second line, and com_recv_peer_gone is what tells the two apart.
    EXPECT_EQ(run.out, "that's all[0]ボールを認識しました。\n[49][49][gone 1]");
    EXPECT_EQ(run.err, "");
}

struct failing_call {
    const char *call;
    int err;
    size_t calls_made; // socket calls up to and including the failing one
};

void PrintTo(const failing_call &c, std::ostream *os) {
    *os << c.call << " errno " << c.err;
}

class SetUpFailure : public SignalLinkCalls, public ::testing::WithParamInterface<failing_call> {};

TEST_P(SetUpFailure, IsReportedWithTheCallsNameAndEndsSetUpWithMinusOne) {
    const auto &c = GetParam();
    fake_peer_fail(c.call, c.err);
    fake_peer_send("1");
    program_run run = program_run_entry(set_up_then_get_twice, 1000000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, std::string(c.call) + ": " + strerror(c.err) + "\n");
    EXPECT_EQ(run.out, "[-1]");
    EXPECT_EQ(run.peer_log.size(), c.calls_made);
    EXPECT_EQ(run.receives, 0);
}

// The counts follow the call order socket, setsockopt, bind, listen, accept: a failing bind is
// call 3, a failing accept call 5.
INSTANTIATE_TEST_SUITE_P(
    Calls, SetUpFailure,
    ::testing::Values(failing_call{"socket", EMFILE, 1}, failing_call{"bind", EADDRINUSE, 3},
                      failing_call{"bind", EADDRNOTAVAIL, 3}, failing_call{"listen", EADDRINUSE, 4},
                      failing_call{"accept", EBADF, 5}, failing_call{"accept", EMFILE, 5}),
    [](const ::testing::TestParamInfo<failing_call> &info) {
        // Test names must be unique, and bind and accept each occur twice, so the errno is part of
        // the name.
        return std::string(info.param.call) + "_errno" + std::to_string(info.param.err);
    });

TEST_F(SignalLinkCalls, AnAbortedConnectionIsReportedAndTheNextPeerAccepted) {
    // One failure is scripted, so the second accept succeeds; EMFILE in the table above ends the
    // set-up instead.
    fake_peer_fail("accept", ECONNABORTED);
    fake_peer_send("3");
    fake_peer_hang_up();
    program_run run = program_run_entry(set_up_then_get_twice, 1000000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, std::string("accept: ") + strerror(ECONNABORTED) + "\n");
    EXPECT_EQ(run.out, "that's all[0]カラーコーンを認識しました。\n[51][51][gone 1]");
}

TEST_F(SignalLinkCalls, AnInterruptedAcceptIsRetriedSilently) {
    fake_peer_fail("accept", EINTR);
    fake_peer_send("2");
    fake_peer_hang_up();
    program_run run = program_run_entry(set_up_then_get_twice, 1000000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "that's all[0]認識できませんでした。\n[50][50][gone 1]");
}

TEST_F(SignalLinkCalls, AnInterruptedReceiveIsRetriedNotTakenAsAHangUp) {
    fake_peer_interrupt();
    fake_peer_send("4");
    fake_peer_interrupt();
    fake_peer_interrupt();
    fake_peer_send("x");
    program_run run = program_run_entry(set_up_then_get_twice, 1000000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.out,
              "that's all[0]ボール&カラーコーンを認識しました。\n[52]error\n[120][gone 0]");
    // Three interruptions and two messages make five receives; 120 is 'x', returned as it came
    // although the line printed is the error line.
    EXPECT_EQ(run.receives, 5);
}

} // namespace
