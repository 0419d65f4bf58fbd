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
        "^Arduino answered no query for 3 s: stop sent, ending\ncommands: " +
            fake_stops(ARDUINO_STOP_ROUNDS) + "\n$");
}

namespace {

struct status_answer {
    bool silent;
    int code, value1, value2;
};
const status_answer NONE = {true, 0, 0, 0};
const status_answer STOPPED = {false, 1, 0, 0};

// One status query that the fake controller answers with `a`.
int status_answered_by(status_answer a) {
    fake_controller_set_silent(a.silent);
    fake_controller_set_status_extra(a.value1, a.value2);
    fake_controller_script_status({a.code});
    run_state_t mode = RUN_MODE4;
    int v1 = 0, v2 = 0;
    return request_get_runmode(&mode, &v1, &v2);
}

} // namespace

// A frame that does not fit its query is still handed back as before, but
// for the link it is no answer, and REQUEST_MISFIT_LIMIT of them among the
// last REQUEST_MISFIT_WINDOW queries end the process, saying what came. The
// stop's own status queries then find the fake's stop (with the same values
// besides the code), fitting or not.
TEST_F(Requests, AnswersThatDoNotFitAreALostLink) {
    struct {
        const char *what;
        status_answer answer;
        const char *said;
        int stops;
    } cases[] = {
        {"an echo",
         {false, 10, 0, 0},
         "the last: 10 0 0 to the status query, the query sent back",
         1},
        {"the query's code",
         {false, 10, 30, 12},
         "the last: 10 30 12 to the status query, no status code",
         1},
        {"random values",
         {false, 1, 3341, 26891},
         "the last: 1 3341 26891 to the status query, status values out of range",
         ARDUINO_STOP_ROUNDS},
    };
    for (const auto &c : cases) {
        SetUp();
        fake_controller_on();
        // Handed back as the answer, as ever: code 10 reads as a stop.
        fake_controller_set_status_extra(c.answer.value1, c.answer.value2);
        fake_controller_script_status({c.answer.code});
        run_state_t mode = RUN_STRAIGHT;
        int v1 = 0, v2 = 0;
        EXPECT_EQ(request_get_runmode(&mode, &v1, &v2), 0) << c.what;
        EXPECT_EQ(mode, RUN_STOP) << c.what;
        EXPECT_EQ(v2, c.answer.value2) << c.what;
        EXPECT_EXIT(
            {
                fake_controller_tell_commands_at_exit();
                for (int i = 1; i < REQUEST_MISFIT_LIMIT; i++)
                    status_answered_by(c.answer);
                fprintf(stderr, "still running\n");
                exit(0);
            },
            ::testing::ExitedWithCode(255),
            std::string("^Arduino's answers do not fit their queries too often \\(4 of the last "
                        "20, ") +
                c.said + "\\): stop sent, ending\ncommands: " + fake_stops(c.stops) + "\n$")
            << c.what;
    }
}

// Fewer misfits than that, among answers that do not come: the row without
// a fitting answer ends the process after 3 s as silence does, saying what
// came last; a fitting answer ends the row.
TEST_F(Requests, MisfitsInASilenceEndItAfterThreeSeconds) {
    fake_controller_on();
    const status_answer echo = {false, 10, 0, 0};
    auto misfit_now_and_then = [&](int i) { return i % 10 == 0 ? echo : NONE; };
    for (int i = 0; i < 59; i++)
        status_answered_by(misfit_now_and_then(i));
    status_answered_by(STOPPED);
    for (int i = 0; i < 59; i++)
        status_answered_by(misfit_now_and_then(i));
    EXPECT_TRUE(fake_controller_commands().empty());
    EXPECT_EXIT(
        {
            for (int i = 0; i < 60; i++)
                status_answered_by(misfit_now_and_then(i));
            fprintf(stderr, "still running\n");
            exit(0);
        },
        ::testing::ExitedWithCode(255),
        "^Arduino's answers fit no query for 3 s \\(the last: 10 0 0 to the status query, the "
        "query sent back\\): stop sent, ending\n$");
}

// Answers that come with gaps between them: the controller is lost at the
// REQUEST_GAP_LIMIT-th of its last REQUEST_GAP_WINDOW answers that came after
// an unanswered query; isolated misses, as a healthy line has them, never
// add up to that.
TEST_F(Requests, AnswersWithGapsBetweenThemAreTooFew) {
    struct {
        const char *what;
        int every; // one query in `every` is answered
    } cases[] = {{"every second answer", 2}, {"every third answer", 3}, {"every fifth answer", 5}};
    for (const auto &c : cases) {
        SetUp();
        fake_controller_on();
        EXPECT_EXIT(
            {
                fake_controller_tell_commands_at_exit();
                for (int answers = 0; answers < REQUEST_GAP_LIMIT; answers++)
                    for (int i = 0; i < c.every; i++)
                        status_answered_by(i == c.every - 1 ? STOPPED : NONE);
                fprintf(stderr, "still running\n");
                exit(0);
            },
            ::testing::ExitedWithCode(255),
            "^Arduino answers too few queries \\(8 of its last 12 answers came after one that "
            "went unanswered\\): stop sent, ending\ncommands: 1 0 0\n$")
            << c.what;
    }
    // The most misses the window takes: REQUEST_GAP_LIMIT - 1 in every
    // REQUEST_GAP_WINDOW answers, for 1000 queries.
    SetUp();
    fake_controller_on();
    int answers = 0;
    for (int i = 0; i < 1000; i++) {
        bool miss = answers % REQUEST_GAP_WINDOW < REQUEST_GAP_LIMIT - 1 && i % 2 == 0;
        status_answered_by(miss ? NONE : STOPPED);
        answers += !miss;
    }
    EXPECT_TRUE(fake_controller_commands().empty());
}

// After an unanswered query a new run goes out only once the status is
// answered again, and the wheels are stopped meanwhile; a stop needs no
// answer, and a run after an answered query goes out at once. A wait that
// never gets its answer ends as silence does, with the run never sent.
TEST_F(Requests, NoNewRunWhileTheLinkIsInDoubt) {
    fake_controller_on();
    request_set_runmode(RUN_STRAIGHT, 30, 300);
    fake_controller_set_silent(true);
    EXPECT_EQ(status_answered_by(NONE), -1);
    request_set_runmode(RUN_STOP, 0, 0);
    EXPECT_EXIT(
        {
            fake_controller_tell_commands_at_exit();
            request_set_runmode(RUN_ROTATE, 30, 90);
            fprintf(stderr, "still running\n");
            exit(0);
        },
        ::testing::ExitedWithCode(255),
        "^Arduino answered no query for 3 s: stop sent, ending\ncommands: 2 30 300, 1 0 0, 1 0 "
        "0, " +
            fake_stops(ARDUINO_STOP_ROUNDS) + "\n$");

    fake_controller_set_silent(false);
    request_set_runmode(RUN_ROTATE, 30, 90);
    std::vector<int> codes;
    for (const auto &m : fake_controller_messages())
        codes.push_back(m.command);
    // The straight, the unanswered status, the stop; then the doubt's stop
    // and status, answered, and the turn.
    EXPECT_EQ(codes, (std::vector<int>{2, 10, 1, 1, 10, 3}));
    request_set_runmode(RUN_STRAIGHT, 30, 300);
    EXPECT_EQ(fake_controller_messages().back().command, 2);
    EXPECT_EQ(fake_controller_messages().size(), codes.size() + 1);
}

// A straight or turn that moves is reported under way by the first status
// after it; a controller that reports something else after each of
// REQUEST_RUNS_UNSEEN runs in a row (answers of long before, commands lost)
// is lost. A run that does not move (speed or distance 0) may end at once.
TEST_F(Requests, RunsTheStatusDoesNotReportAreALostLink) {
    fake_controller_on();
    struct {
        const char *what;
        int mode, value1, value2;
        int reported; // the code of the first status after it
        bool counts;
    } runs[] = {
        {"a straight reported stopped", RUN_STRAIGHT, 30, 300, 1, true},
        {"a turn of 0 reported stopped", RUN_ROTATE, 30, 0, 1, false},
        {"a straight at speed 0 reported stopped", RUN_STRAIGHT, 0, 300, 1, false},
        {"a turn reported as a straight", RUN_ROTATE, 30, 90, 2, true},
    };
    for (const auto &r : runs) {
        SetUp();
        fake_controller_on();
        int unseen = r.counts ? REQUEST_RUNS_UNSEEN : 0;
        EXPECT_EXIT(
            {
                fake_controller_tell_commands_at_exit();
                for (int i = 0; i < REQUEST_RUNS_UNSEEN; i++) {
                    request_set_runmode(run_state_t{r.mode}, r.value1, r.value2);
                    status_answered_by({false, r.reported, 0, 0});
                }
                fprintf(stderr, "still running\n");
                exit(0);
            },
            ::testing::ExitedWithCode(unseen ? 255 : 0),
            unseen ? "^Arduino's status did not report the run just sent, 3 runs in a row: stop "
                     "sent, ending\n"
                   : "^still running\n")
            << r.what;
    }
    // A run reported under way in between starts the count again.
    SetUp();
    fake_controller_on();
    for (int i = 0; i < 3 * REQUEST_RUNS_UNSEEN; i++) {
        request_set_runmode(RUN_STRAIGHT, 30, 300);
        status_answered_by({false, i % REQUEST_RUNS_UNSEEN == 0 ? 2 : 1, 0, 0});
    }
    EXPECT_EQ(fake_controller_commands().size(), 3u * REQUEST_RUNS_UNSEEN);
}
