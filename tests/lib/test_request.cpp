/*
 * Checks the request layer from its calls down to the frames on a fake serial line. Commands are
 * compared as written bytes; queries are answered by a fake controller, or by frames pushed by
 * hand, after a 50 ms wait on a fake clock. Each test starts from a reset line and an open link.
 * Unanswered queries must leave the caller's variables alone, and a long enough row of them ends
 * the process.
 */
#include "arduino.h"
#include "fake_devices.h"
#include "request.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        fake_capture_begin();
        arduino_open();
        fake_capture_end();
    }
};

} // namespace

TEST_F(Requests, RunModeMapsToCommandCodes) {
    // Modes 0 to 4 become mode + 1, and the others in the table give the stop code 1. A mapping
    // that added 1 before checking the range would overflow at INT_MAX.
    struct {
        int mode, code;
    } cases[] = {{0, 1}, {1, 2}, {2, 3},  {3, 4},       {4, 5},
                 {5, 1}, {7, 1}, {-1, 1}, {INT_MIN, 1}, {INT_MAX, 1}};
    for (const auto &c : cases) {
        fake_serial_clear_written();
        // Every int is a run_state_t: it converts without a cast.
        request_set_runmode(run_state_t{c.mode}, 5, -10);
        auto frame = std::vector<uint8_t>(fake_serial_written());
        EXPECT_EQ(frame, fake_frame(c.code, 5, -10)) << "mode " << c.mode;
    }
}

TEST_F(Requests, RunModeValuesAreCutTo16Bits) {
    // 70000 - 65536 = 4464 is what 16 bits keep; -50 fits and stays as it is.
    request_set_runmode(RUN_STRAIGHT, 70000, -50);
    EXPECT_EQ(fake_serial_written(), fake_frame(2, 4464, -50));
}

TEST_F(Requests, StatusAnswerGivesTheMode) {
    fake_controller_on();
    // Codes 1 to 4 have a mode of their own; the other codes here, 5 among them, read as RUN_STOP.
    struct {
        int code;
        run_state_t mode;
    } cases[] = {{1, RUN_STOP}, {2, RUN_STRAIGHT}, {3, RUN_ROTATE}, {4, RUN_MODE3},
                 {5, RUN_STOP}, {0, RUN_STOP},     {10, RUN_STOP},  {-7, RUN_STOP}};
    fake_controller_set_status_extra(-4, 1000);
    for (const auto &c : cases) {
        fake_controller_script_status({c.code});
        // No case expects RUN_MODE4, so a mode left unwritten would fail the comparison.
        run_state_t mode = RUN_MODE4;
        int v1 = 0, v2 = 0;
        EXPECT_EQ(request_get_runmode(&mode, &v1, &v2), 0);
        EXPECT_EQ(mode, c.mode) << "code " << c.code;
        EXPECT_EQ(v1, -4);
        EXPECT_EQ(v2, 1000);
    }
    // The query itself went out as (10, 0, 0), and took 50 ms.
    EXPECT_EQ(fake_controller_messages().back().command, 10);
    EXPECT_EQ(fake_controller_messages().back().value1, 0);
    EXPECT_EQ(fake_now_us(), 8u * 50000u);
}

TEST_F(Requests, BatteryAndDistanceConversions) {
    fake_controller_on();
    double volts = 0;
    // The controller reports hundredths of a volt: 1234 / 100 = 12.34.
    fake_controller_set_batt(1234);
    EXPECT_EQ(request_get_batt(&volts), 0);
    EXPECT_DOUBLE_EQ(volts, 12.34);
    fake_controller_set_batt(-50);
    EXPECT_EQ(request_get_batt(&volts), 0);
    EXPECT_DOUBLE_EQ(volts, -0.5);

    int d1 = 0, d2 = 0;
    fake_controller_set_dist(250, -3);
    EXPECT_EQ(request_get_dist(&d1, &d2), 0);
    EXPECT_EQ(d1, 250);
    EXPECT_EQ(d2, -3);
    // Two battery queries went out first, so the distance query is the third message, at index 2.
    EXPECT_EQ(fake_controller_messages()[0].command, 12);
    EXPECT_EQ(fake_controller_messages()[2].command, 11);
}

TEST_F(Requests, QueryWithoutAnswerKeepsOutParameters) {
    fake_controller_on();
    fake_controller_set_silent(true);
    run_state_t mode = RUN_ROTATE;
    int v1 = 11, v2 = 22, d1 = 33, d2 = 44;
    double volts = 5.5;
    EXPECT_EQ(request_get_runmode(&mode, &v1, &v2), -1);
    EXPECT_EQ(request_get_dist(&d1, &d2), -1);
    EXPECT_EQ(request_get_batt(&volts), -1);
    EXPECT_EQ(mode, RUN_ROTATE);
    EXPECT_EQ(v1, 11);
    EXPECT_EQ(v2, 22);
    EXPECT_EQ(d1, 33);
    EXPECT_EQ(d2, 44);
    EXPECT_EQ(volts, 5.5);
}

TEST_F(Requests, LateAnswerIsDroppedBeforeTheNextQuery) {
    // A stale battery answer waiting on the line is cleared; the answer to
    // this query is what counts.
    fake_serial_push(fake_frame(999, 0, 0));
    fake_controller_on();
    fake_controller_set_batt(480);
    double volts = 0;
    EXPECT_EQ(request_get_batt(&volts), 0);
    EXPECT_DOUBLE_EQ(volts, 4.8);
}

TEST_F(Requests, AnswerIsNotComparedWithTheQuery) {
    // Whatever frame waits after 50 ms is the answer, even one that does not
    // look like a status.
    fake_serial_push_on_sleep(fake_frame(12, 1, 2));
    run_state_t mode = RUN_STRAIGHT;
    int v1 = 0, v2 = 0;
    EXPECT_EQ(request_get_runmode(&mode, &v1, &v2), 0);
    EXPECT_EQ(mode, RUN_STOP);
    EXPECT_EQ(v1, 1);
}

// Unanswered queries of every kind count in one row; an answer ends the row.
// Each query costs 50 ms of the fake clock, so 59 of them stay within the
// clock's first 3 s and 60 reach its third second.
TEST_F(Requests, SilenceUpToTheBoundIsOnlyUnansweredQueries) {
    fake_controller_on();
    fake_controller_set_silent(true);
    run_state_t mode = RUN_ROTATE;
    int v1 = 0, v2 = 0;
    double volts = 0;
    // 59 * 50 ms = 2.95 s of silence, with both kinds of query adding to the same row.
    for (int i = 0; i < 59; i++)
        EXPECT_EQ(i % 2 ? request_get_batt(&volts) : request_get_runmode(&mode, &v1, &v2), -1);
    fake_controller_set_silent(false);
    EXPECT_EQ(request_get_runmode(&mode, &v1, &v2), 0);
    fake_controller_set_silent(true);
    // Had the answer above not ended the row, the first of these would already complete the 3 s.
    for (int i = 0; i < 59; i++)
        EXPECT_EQ(request_get_dist(&v1, &v2), -1);
    EXPECT_TRUE(fake_controller_commands().empty());
}

TEST_F(Requests, SilenceOfThreeSecondsSendsTheStopAndEndsTheProcess) {
    fake_controller_on();
    fake_controller_set_silent(true);
    // The block runs in a child process, so its end leaves the test program alive. 60 * 50 ms = 3
    // s, so the last query has to end it; should the loop run through, exit code 0 and the extra
    // line would both miss the expectation.
    EXPECT_EXIT(
        {
            fake_controller_tell_commands_at_exit();
            run_state_t mode;
            int v1;
            int v2;
            for (int i = 0; i < 60; i++)
                request_get_runmode(&mode, &v1, &v2);
            fprintf(stderr, "still running\n");
            exit(0);
        },
        ::testing::ExitedWithCode(255),
        "^Arduino answered no query for 3 s: stop sent, ending\ncommands: 1 0 0\n$");
}
