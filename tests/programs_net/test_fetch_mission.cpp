// fetch_mission's start-up and state machine on the fake devices and the
// scripted peer; every run is a child process of its own.
#include "fake_peer.h"
#include "mission_text.h"
#include "program_run.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

// Drives the program's entry point with scripted messages, ranger readings, switch levels and
// battery answers, and checks its commands and printed text against expected sequences. A test
// calls robot() first, because that resets the fakes, then loads its script, then calls run() with
// a time budget. A mission that doesn't end by itself is cut off there, so the budget decides how
// far the expected text reaches. Time is simulated, so gaps between commands can be compared to
// the microsecond. Text and commands are often compared as prefixes, because the robot goes on
// after the point under test.
int fetch_mission_main(void);

namespace {

const std::string OPENED = "Arduino opened\nGPIO opened\n";
const std::string RANGERS = "USS_L opened\nUSS_R opened\nUSS_B opened\nUSS_B2 opened\n";
// Standard output up to the first search; "that's all" has no newline, so the search line follows
// it directly.
const std::string START = OPENED + RANGERS + "that's all";
const std::string BALL_SEARCH = "ボール探知モードです";
const std::string CONE_SEARCH = "コーン探知モードです";
const std::string BALL_APPROACH = "ボールが見えなくなったら止まります\n";
const std::string CONE_APPROACH = "コーンが見えなくなったら止まります\n";
const std::string FRONT_NONE = "uss_l =     -1, uss_r =     -1\n";
const std::string SW1 = "sw_f = 1\n";
const std::string SW0 = "sw_f = 0\n";
const std::string COLLECTED = "ボールを回収しました";
const std::string LIMIT = "所持数限界です。カラーコーンモードに移行します。";
const std::string BALL_FINAL = "ボールが見えないので60cm走った後止まります";
const std::string CONE_FINAL = "コーンが見えないので60cm走った後止まります\n";
const std::string EMERGENCY = "emergency stoped \ngo to stop mode \n";
const std::string RESTART = "restart in 5[sec]\nrestart\n";
const std::string AVOIDED = "avoiding\nturn1\ncomplete\n";
const std::string STANDBY = "待機モードです\n";
const std::string TAKEN = "ボールが取られました。\n";
const std::string MARK = "・";
// Expected after every 20th mark; \033[20D moves a terminal's cursor 20 columns to the left.
const std::string REWIND = "\033[20D \033[k";

// The robot with all four rangers, a controller whose runs last `motion`
// status queries, and a peer that sends nothing more after the script.
void robot(int motion = 1000) {
    // Both resets have to come before a test loads its script; called later, they would wipe it.
    fake_reset();
    fake_peer_reset();
    fake_controller_on();
    // At 50 ms a status query, the default of 1000 outlasts the longest budget, 30 s, so a turn or
    // run ends by itself only in tests that set a smaller number.
    fake_controller_set_motion_queries(motion);
    for (int address : {L, R, B, B2})
        fake_ranger_add(address);
}

program_run run(uint64_t budget_us) {
    program_run r = program_run_entry(fetch_mission_main, budget_us);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, so they can't be
    // used in a function that returns a program_run.
    EXPECT_TRUE(r.ok);
    return r;
}

// Battery answers (volts x 100) in order; the last one repeats.
void battery(std::vector<int> answers) {
    // The list and the position are shared, so copies of the callback go on from the same place
    // instead of each starting over.
    auto left = std::make_shared<std::vector<int>>(std::move(answers));
    auto at = std::make_shared<size_t>(0);
    fake_controller_batt_source([left, at] {
        // Past the end the index stays on the last element: {1200, 399} answers 1200, 399, 399.
        // The list must hold at least one value, as size() - 1 is no valid index for an empty one.
        int v = (*left)[*at < left->size() ? *at : left->size() - 1];
        ++*at;
        return v;
    });
}

std::vector<std::string> first(const std::vector<std::string> &v, size_t n) {
    // A log shorter than n is returned whole, so a missing command shows as a mismatch and not as
    // a read past the end.
    return std::vector<std::string>(v.begin(), v.begin() + (long)std::min(n, v.size()));
}

std::string head(const std::string &text, size_t n) {
    // substr stops at the end of the text, so output that was cut short compares unequal instead
    // of throwing.
    return text.substr(0, n);
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Turns a code sent by the peer into the line the receiver prints for it; an empty code stands for
// no message, and so for no line.
std::string line_of(const std::string &code) {
    if (code == "1")
        return L1;
    if (code == "2")
        return L2;
    if (code == "3")
        return L3;
    if (code == "4")
        return L4;
    return code.empty() ? "" : LX;
}

// --- start-up ---

TEST(FetchMissionStartUp, RangerFailuresAreReportedAndOnlyLeftWithBack2IsFatal) {
    const std::string ok_l = "USS_L opened\n", ok_r = "USS_R opened\n", ok_b = "USS_B opened\n",
                      ok_b2 = "USS_B2 opened\n";
    // The text is compared byte for byte, so the spelling here has to match what the program
    // prints.
    const std::string no_l = "failed to open USS_L\n left uss open faild !!\n";
    const std::string no_r = "failed to open USS_R\n right uss open faild !!\n";
    const std::string no_b = "failed to open USS_B\n back uss open faild !!\n";
    const std::string no_b2 = "failed to open USS_B2\n back2 uss open faild !!\n";
    struct {
        bool l, r, b, b2;
        bool fatal;
        std::string lines;
    } cases[] = {
        {true, true, true, true, false, ok_l + ok_r + ok_b + ok_b2},
        {false, true, true, true, false, no_l + ok_r + ok_b + ok_b2},
        {true, true, true, false, false, ok_l + ok_r + ok_b + no_b2},
        {true, false, true, false, false, ok_l + no_r + ok_b + no_b2},
        {false, false, false, true, false, no_l + no_r + no_b + ok_b2},
        {true, false, false, false, false, ok_l + no_r + no_b + no_b2},
        {false, true, true, false, true, no_l + ok_r + ok_b + no_b2},
        {false, false, false, false, true, no_l + no_r + no_b + no_b2},
    };
    for (const auto &c : cases) {
        robot();
        // A ranger opens when its fake is added with 6; the values 5, 7, 0 and 255 each make one
        // of the four fail.
        fake_ranger_add(L, c.l ? 6 : 5);
        fake_ranger_add(R, c.r ? 6 : 7);
        fake_ranger_add(B, c.b ? 6 : 0);
        fake_ranger_add(B2, c.b2 ? 6 : 255);
        program_run r = run(10000);
        SCOPED_TRACE(c.lines);
        // Fatal are the cases with both l and b2 false: {false, true, true, false} ends although
        // two rangers opened, while {false, false, false, true} goes on with one.
        EXPECT_EQ(r.returned, c.fatal);
        if (c.fatal) {
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.out, OPENED + c.lines);
            // The program gives up after all four rangers were tried but before the receiver's
            // first socket call.
            EXPECT_TRUE(r.peer_log.empty());
            EXPECT_TRUE(r.commands.empty());
        } else {
            EXPECT_EQ(r.out, OPENED + c.lines + "that's all" + BALL_SEARCH);
            EXPECT_EQ(program_run_commands(r), std::vector<std::string>{TURN});
        }
    }
}

// The three parts fail in start-up order, controller link, switches, receiver, so each expected
// output holds the success lines of the steps before the failing one.
TEST(FetchMissionStartUp, FailingLinkSwitchesOrReceiverEndIt) {
    robot();
    fake_serial_set_open_result(-1);
    program_run r = run(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "failed to open Arduino\n");

    robot();
    fake_gpio_set_setup_result(-1);
    r = run(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "Arduino opened\nfailed to open GPIO\n");

    for (const char *call : {"socket", "bind", "listen"}) {
        robot();
        fake_peer_fail(call, EADDRINUSE);
        r = run(10000);
        EXPECT_TRUE(r.returned) << call;
        EXPECT_EQ(r.result, -1);
        // "that's all" is missing here because it belongs to a receiver set-up that succeeds.
        EXPECT_EQ(r.out, OPENED + RANGERS);
        EXPECT_EQ(r.err, std::string(call) + ": " + strerror(EADDRINUSE) + "\n");
        EXPECT_TRUE(r.commands.empty());
        EXPECT_EQ(r.receives, 0);
    }
}

// --- searches ---

TEST(FetchMissionSearch, BallIsSeenOnOneOrFour) {
    struct {
        std::string code;
        bool seen;
    } cases[] = {{"1", true}, {"4", true}, {"2", false}, {"3", false}, {"x", false}, {"", false}};
    for (const auto &c : cases) {
        robot();
        if (!c.code.empty())
            fake_peer_send(c.code);
        program_run r = run(1000000);
        SCOPED_TRACE("code '" + c.code + "'");
        if (c.seen) {
            EXPECT_EQ(first(program_run_commands(r), 3),
                      (std::vector<std::string>{TURN, STOP, RUN300}));
            std::string expect = START + BALL_SEARCH + line_of(c.code) + BALL_APPROACH;
            EXPECT_EQ(head(r.out, expect.size()), expect);
        } else {
            // The turn goes on while the next receive waits for a message that doesn't come, so
            // there is one command and at most one receiver line until the budget ends.
            EXPECT_EQ(program_run_commands(r), std::vector<std::string>{TURN});
            EXPECT_EQ(r.out, START + BALL_SEARCH + line_of(c.code));
        }
    }
}

TEST(FetchMissionSearch, ConeIsSeenOnThreeOrFour) {
    struct {
        std::string code;
        bool seen;
    } cases[] = {{"3", true}, {"4", true}, {"1", false}, {"2", false}, {"x", false}};
    for (const auto &c : cases) {
        robot();
        fake_gpio_set_level(4, 0); // the ball is taken in at the first look
        // The first 1 ends the ball search and the second leads to the approach's look at the
        // switch, where the ball counts as taken in. The code under test is then the first one the
        // cone search receives.
        fake_peer_send_each("11");
        fake_peer_send(c.code);
        program_run r = run(2000000);
        SCOPED_TRACE("code '" + c.code + "'");
        std::vector<std::string> expect = {TURN, STOP, RUN300, STOP, TURN};
        if (c.seen) {
            expect.push_back(STOP);
            expect.push_back(RUN300);
            EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
        } else {
            EXPECT_EQ(program_run_commands(r), expect);
        }
        std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 +
                          COLLECTED + LIMIT + CONE_SEARCH + line_of(c.code);
        if (c.seen)
            out += CONE_APPROACH;
        EXPECT_EQ(head(r.out, out.size()), out);
    }
}

TEST(FetchMissionSearch, AFullTurnWithoutSignalStartsTheSearchAgain) {
    // Two queries answer "turning" and the third "stopped", so a round has three cycles of 100 ms,
    // which gives the 300 ms between two turns.
    robot(2); // the turn is reported twice, then the stop
    // Ten messages cover three rounds of three receives and the first receive of the fourth.
    fake_peer_send_each(std::string(10, '2'));
    // Three rounds take 900 ms, so 950 ms cuts the fourth one after its first receive, before a
    // fifth turn could be sent.
    program_run r = run(950000);
    EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, TURN, TURN, TURN}));
    // Each cycle: receive, status query, battery query (50 ms each query).
    EXPECT_EQ(r.commands[1].at_us - r.commands[0].at_us, 300000u);
    EXPECT_EQ(r.out, START + repeat(BALL_SEARCH + L2 + L2 + L2, 3) + BALL_SEARCH + L2);
}

// A peer that hangs up, in a search or in an approach: the stop goes out,
// one line on standard error, and the program ends with -1.
TEST(FetchMissionPeer, AHangUpStopsTheRobotAndEndsTheProgram) {
    struct {
        const char *where;
        std::string script;
        std::vector<std::string> commands;
        std::string out;
    } cases[] = {
        {"ball search", "", {TURN, STOP}, START + BALL_SEARCH},
        {"ball approach",
         "1",
         {TURN, STOP, RUN300, STOP},
         START + BALL_SEARCH + L1 + BALL_APPROACH},
    };
    for (const auto &c : cases) {
        robot();
        fake_peer_send_each(c.script);
        // An empty script puts the hang-up at the very first receive; "1" puts it at the first
        // receive of the approach.
        fake_peer_hang_up();
        program_run r = run(3000000);
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(r.exited);
        // The -1 arrives as 255, since an exit status keeps only the low eight bits.
        EXPECT_EQ(r.result, 255);
        EXPECT_EQ(program_run_commands(r), c.commands);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "recognition peer hung up: stop sent, ending\n");
    }
}

// --- battery ---

TEST(FetchMissionBattery, BelowFourIsLowFourIsNot) {
    struct {
        // The limit of 4 V lies between 399 and 400; a reading of 0 counts as low and not as a
        // missing answer.
        int volts_x100;
        bool low;
    } cases[] = {{400, false}, {399, true}, {0, true}, {1200, false}};
    for (const auto &c : cases) {
        robot();
        fake_controller_set_batt(c.volts_x100);
        fake_peer_send("2");
        program_run r = run(1000000);
        SCOPED_TRACE(c.volts_x100);
        if (c.low) {
            EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, STOP}));
            // The answer stays low, so the stop mode doesn't restart and the text ends with the
            // emergency lines.
            EXPECT_EQ(r.out, START + BALL_SEARCH + L2 + EMERGENCY);
        } else {
            EXPECT_EQ(program_run_commands(r), std::vector<std::string>{TURN});
            EXPECT_EQ(r.out, START + BALL_SEARCH + L2);
        }
    }
}

TEST(FetchMissionBattery, EveryDrivingModeStopsOnALowReading) {
    struct {
        const char *mode;
        std::string script;
        // Each mode passed on the way takes one answer: the cone approach comes after three, so
        // the fourth, 399, is its own.
        int good_answers; // battery answers before the low one
        std::vector<std::string> commands;
        std::string out;
    } cases[] = {
        {"ball search", "2", 0, {TURN, STOP}, START + BALL_SEARCH + L2 + EMERGENCY},
        {"ball approach",
         "1",
         1,
         {TURN, STOP, RUN300, STOP},
         START + BALL_SEARCH + L1 + BALL_APPROACH + EMERGENCY},
        {"cone search",
         "112",
         2,
         {TURN, STOP, RUN300, STOP, TURN, STOP},
         START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 + COLLECTED + LIMIT +
             CONE_SEARCH + L2 + EMERGENCY},
        {"cone approach",
         "113",
         3,
         {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300, STOP},
         START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 + COLLECTED + LIMIT +
             CONE_SEARCH + L3 + CONE_APPROACH + EMERGENCY},
    };
    for (const auto &c : cases) {
        robot();
        fake_gpio_set_level(4, 0);
        fake_peer_send_each(c.script);
        std::vector<int> answers(c.good_answers, 1200);
        answers.push_back(399);
        battery(answers);
        program_run r = run(3000000);
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(program_run_commands(r), c.commands);
        // In the approaches no receiver line stands between the approach line and the emergency:
        // the battery is read before the first receive there, but after it in the searches.
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(FetchMissionBattery, StopModeRestartsInBallSearchFromExactlyFive) {
    struct {
        std::vector<int> answers; // the first one causes the stop
        // Answers below 500 keep the robot waiting: {399, 450, 499, 500} takes three queries, so
        // the new turn comes 3 x 50 ms + 5 s = 5150 ms after the stop.
        uint64_t queries;         // new queries in stop mode
    } cases[] = {{{399, 500}, 1}, {{399, 450, 499, 500}, 3}, {{300, 499, 650}, 2}};
    for (const auto &c : cases) {
        robot();
        battery(c.answers);
        fake_peer_send("2");
        program_run r = run(7000000);
        SCOPED_TRACE(c.queries);
        EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, STOP, TURN}));
        EXPECT_EQ(r.out, START + BALL_SEARCH + L2 + EMERGENCY + RESTART + BALL_SEARCH);
        ASSERT_EQ(r.commands.size(), 3u);
        EXPECT_EQ(r.commands[2].at_us - r.commands[1].at_us, c.queries * 50000 + 5000000);
    }
}

// --- ball approach ---

TEST(FetchMissionBallApproach, TwoOrThreeStartTheFinalRunOthersGoOn) {
    struct {
        std::string code;
        bool lost;
    } cases[] = {{"2", true}, {"3", true}, {"1", false}, {"4", false}, {"x", false}};
    for (const auto &c : cases) {
        robot();
        fake_peer_send("1");
        fake_peer_send(c.code);
        program_run r = run(1500000);
        SCOPED_TRACE("code '" + c.code + "'");
        std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + line_of(c.code);
        if (c.lost) {
            // Once the ball is lost the switch lines follow at once, without a ranger line: the
            // final run goes on to watch for a ball but doesn't look ahead.
            out += BALL_FINAL + SW1 + SW1;
            // Five commands are asked for and four expected, so a fifth one within the budget
            // would fail the test.
            EXPECT_EQ(first(program_run_commands(r), 5),
                      (std::vector<std::string>{TURN, STOP, RUN300, RUN60}));
        } else {
            out += FRONT_NONE + SW1 + BALL_APPROACH; // the next receive waits
            EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, STOP, RUN300}));
        }
        EXPECT_EQ(head(r.out, out.size()), out);
    }
}

TEST(FetchMissionBallApproach, ARunOf300DoneSendsTheNextOne) {
    // A run is reported as under way once. The first approach cycle therefore gets to the rangers
    // and the switch, while the second finds the run done and sends the next one without either
    // look.
    robot(1);
    fake_peer_send_each("111");
    program_run r = run(1000000);
    EXPECT_EQ(first(program_run_commands(r), 4),
              (std::vector<std::string>{TURN, STOP, RUN300, RUN300}));
    std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW1 +
                      BALL_APPROACH + L1 + BALL_APPROACH;
    EXPECT_EQ(head(r.out, out.size()), out);
}

TEST(FetchMissionBallApproach, FinalRunEndsInBallSearchOrInACapture) {
    struct {
        std::vector<int> switch_levels;
        std::vector<std::string> commands;
        std::string tail;
    } cases[] = {
        {{1}, {TURN, STOP, RUN300, RUN60, STOP, TURN}, SW1 + SW1 + SW1 + BALL_SEARCH},
        {{1, 0, 1},
         {TURN, STOP, RUN300, RUN60, STOP, STOP, TURN},
         SW1 + SW0 + COLLECTED + LIMIT + CONE_SEARCH},
    };
    for (const auto &c : cases) {
        // Three reports of the run of 60 give three switch lines when no ball comes in; with {1,
        // 0, 1} the second look ends the run before that.
        robot(3);
        fake_gpio_push_levels(4, c.switch_levels);
        fake_peer_send_each("12");
        program_run r = run(600000);
        // A capture in the final run shows two stops before the turn, where a capture in the
        // approach shows one.
        EXPECT_EQ(program_run_commands(r), c.commands);
        EXPECT_EQ(r.out, START + BALL_SEARCH + L1 + BALL_APPROACH + L2 + BALL_FINAL + c.tail);
    }
}

TEST(FetchMissionBallApproach, TheFirstCaptureGoesToConeSearch) {
    robot();
    fake_peer_send_each("111");
    // Each approach cycle takes one level: 1 lets the first cycle go on, and 0 makes the second
    // one a capture.
    fake_gpio_push_levels(4, {1, 0, 1});
    program_run r = run(1000000);
    EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, STOP, RUN300, STOP, TURN}));
    EXPECT_EQ(r.out, START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW1 +
                         BALL_APPROACH + L1 + FRONT_NONE + SW0 + COLLECTED + LIMIT + CONE_SEARCH);
}

// The counter is 1 after the first capture; the stop mode interrupts the
// cone search and the next capture, in the final run, makes it 2: no limit
// line, back to ball search.
TEST(FetchMissionBallApproach, ACaptureWithTheCounterAtOneGoesBackToBallSearch) {
    robot(2);
    // The first 0 is the capture in the first approach; the 1 and the second 0 are the two looks
    // of the final run after the restart.
    fake_gpio_push_levels(4, {0, 1, 0});
    fake_peer_send_each("11");
    fake_peer_send("x"); // cone search: nothing, then the battery
    fake_peer_send_each("12");
    // One good answer each for the ball search and the approach, the low one for the cone search,
    // then 500 for the restart. The 500 repeats, which is enough for driving on, as only readings
    // below 400 stop the robot.
    battery({1200, 1200, 399, 500});
    program_run r = run(6400000);
    std::vector<std::string> expect = {TURN, STOP,   RUN300, STOP, TURN, STOP, TURN,
                                       STOP, RUN300, RUN60,  STOP, STOP, TURN};
    EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
    std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 + COLLECTED +
                      LIMIT + CONE_SEARCH + LX + EMERGENCY + RESTART + BALL_SEARCH + L1 +
                      BALL_APPROACH + L2 + BALL_FINAL + SW1 + SW0 + COLLECTED + BALL_SEARCH;
    EXPECT_EQ(head(r.out, out.size()), out);
}

// --- obstacles ---

TEST(FetchMissionObstacle, AFrontReadingOf65OrLessIsAnObstacleMinusOneNever) {
    struct {
        int l, r;
        bool obstacle;
        const char *line;
    } cases[] = {
        {-1, -1, false, "uss_l =     -1, uss_r =     -1\n"},
        {65, 200, true, "uss_l =     65, uss_r =    200\n"},
        {200, 65, true, "uss_l =    200, uss_r =     65\n"},
        {66, 66, false, "uss_l =     66, uss_r =     66\n"},
        {-1, 65, true, "uss_l =     -1, uss_r =     65\n"},
        {21, -1, true, "uss_l =     21, uss_r =     -1\n"},
        {66, -1, false, "uss_l =     66, uss_r =     -1\n"},
        {605, 605, false, "uss_l =    605, uss_r =    605\n"},
    };
    for (const auto &c : cases) {
        robot();
        fake_peer_send_each("11");
        // The raw value is 5 below what the program sees: 65 is pushed as 60, and -1 as 0.
        fake_ranger_push(L, {raw_of(c.l)});
        fake_ranger_push(R, {raw_of(c.r)});
        program_run r = run(1000000);
        SCOPED_TRACE(c.line);
        std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + c.line;
        if (c.obstacle) {
            EXPECT_EQ(program_run_commands(r),
                      (std::vector<std::string>{TURN, STOP, RUN300, STOP}));
            // The wait of 3 s after the stop is longer than the budget, so the ranger line is the
            // last text; the switch isn't looked at in a cycle that meets an obstacle.
            EXPECT_EQ(r.out, out);
        } else {
            EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{TURN, STOP, RUN300}));
            out += SW1;
            EXPECT_EQ(head(r.out, out.size()), out);
        }
    }
}

// Reaches the approach of the ball or of the cone, with the peer going on
// seeing its target (three more messages, one per approach cycle); returns
// the left readings taken before it.
int to_approach(bool cone) {
    if (!cone) {
        fake_peer_send_each("1111");
        return 0;
    }
    fake_gpio_set_level(4, 0);
    // The two 1s lead to the capture, the first 3 ends the cone search, and three are left for the
    // approach cycles.
    fake_peer_send_each("113333");
    // The way to the cone passes through one cycle of the ball approach, which reads the left
    // ranger once.
    return 1;
}

// Puts harmless readings first, so that the listed ones fall in the approach under test: after(1,
// {65, 200}) gives the raw values 195, 60, 195. The 200 is above the limit of 65 and so is no
// obstacle.
std::vector<int> after(int before, std::vector<int> readings) {
    std::vector<int> raw(before, raw_of(200));
    for (int reading : readings)
        raw.push_back(raw_of(reading));
    return raw;
}

// The 200 in the ranger line is the padding from after(), so this text fits only runs that push
// one such left reading first.
const std::string TO_CONE_APPROACH = BALL_SEARCH + L1 + BALL_APPROACH + L1 +
                                     "uss_l =    200, uss_r =     -1\n" + SW0 + COLLECTED + LIMIT +
                                     CONE_SEARCH + L3 + CONE_APPROACH;
const std::string TO_BALL_APPROACH = BALL_SEARCH + L1 + BALL_APPROACH;

TEST(FetchMissionObstacle, GoneAfterThreeSecondsTheApproachStartsAgain) {
    for (bool cone : {false, true}) {
        robot();
        int before = to_approach(cone);
        // 65 is the look in the approach and 200 the check after the wait. The restarted approach
        // prints 200 too, so the test relies on the last pushed reading being repeated.
        fake_ranger_push(L, after(before, {65, 200})); // seen, then gone 3 s later
        program_run r = run(cone ? 5500000 : 4500000);
        SCOPED_TRACE(cone ? "cone approach" : "ball approach");
        std::vector<std::string> expect = {TURN, STOP, RUN300, STOP, RUN300};
        if (cone)
            expect = {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300, STOP, RUN300};
        EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
        ASSERT_GE(r.commands.size(), expect.size());
        // 3 s, then each reading (50 ms) with its pause of 100 ms.
        size_t restart = expect.size() - 1;
        // Both front rangers are read after the wait, which makes 3000 + 2 x 150 = 3300 ms between
        // the stop and the new run.
        EXPECT_EQ(r.commands[restart].at_us - r.commands[restart - 1].at_us, 3300000u);
        const std::string &seen = cone ? L3 : L1;
        std::string out = START + (cone ? TO_CONE_APPROACH : TO_BALL_APPROACH) + seen +
                          "uss_l =     65, uss_r =     -1\n" +
                          (cone ? CONE_APPROACH : BALL_APPROACH) + seen +
                          "uss_l =    200, uss_r =     -1\n";
        EXPECT_EQ(head(r.out, out.size()), out);
        EXPECT_EQ(r.out.find("avoiding"), std::string::npos);
    }
}

// Turns and runs in the same form as TURN and RUN300. The turns of 90, -90 and 90 add up to 90, so
// the robot doesn't end on its first heading; the search turn comes next.
const std::vector<std::string> MANOEUVRE = {"3 20 90", "2 20 -50", "3 20 -90", "2 20 30",
                                            "3 20 90"};

TEST(FetchMissionObstacle, StillThereItIsSteppedAroundThenBallSearch) {
    for (bool cone : {false, true}) {
        // Each motion is reported as under way once, so the five steps of the manoeuvre end soon
        // enough for the budget.
        robot(1);
        int before = to_approach(cone);
        // The three 65s are the look in the approach, the check after 3 s and the check at the
        // start of the avoidance; a larger value at either check would skip the manoeuvre.
        fake_ranger_push(L, after(before, {65, 65, 65, 200}));
        program_run r = run(cone ? 7000000 : 6000000);
        SCOPED_TRACE(cone ? "cone approach" : "ball approach");
        std::vector<std::string> expect = {TURN, STOP, RUN300, STOP, STOP};
        if (cone)
            expect = {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300, STOP, STOP};
        expect.insert(expect.end(), MANOEUVRE.begin(), MANOEUVRE.end());
        expect.push_back(TURN);
        EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
        ASSERT_GE(r.commands.size(), expect.size());
        // The last seven commands are the second stop, the five steps and the search turn.
        // Counting from the end finds that stop on both ways: 11 - 7 = 4 for the ball, 15 - 7 = 8
        // for the cone.
        size_t stop = expect.size() - 7;
        EXPECT_EQ(r.commands[stop].at_us - r.commands[stop - 1].at_us, 3300000u);
        // 1.5 s, two readings without a pause, one status query.
        EXPECT_EQ(r.commands[stop + 1].at_us - r.commands[stop].at_us, 1650000u);
        std::string out = START + (cone ? TO_CONE_APPROACH : TO_BALL_APPROACH) + (cone ? L3 : L1) +
                          "uss_l =     65, uss_r =     -1\n" + AVOIDED + BALL_SEARCH;
        EXPECT_EQ(head(r.out, out.size()), out);
    }
}

TEST(FetchMissionObstacle, GoneAtTheStartOfAvoidanceNothingIsSteppedAround) {
    robot();
    fake_peer_send_each("11");
    // The third reading, 66, is one above the limit. By then the second stop has gone out, so two
    // stops stand before the turn and no "avoiding" line is printed.
    fake_ranger_push(L, {raw_of(65), raw_of(65), raw_of(66)});
    program_run r = run(5500000);
    EXPECT_EQ(first(program_run_commands(r), 6),
              (std::vector<std::string>{TURN, STOP, RUN300, STOP, STOP, TURN}));
    std::string out =
        START + TO_BALL_APPROACH + L1 + "uss_l =     65, uss_r =     -1\n" + BALL_SEARCH;
    EXPECT_EQ(head(r.out, out.size()), out);
}

// After an avoidance out of the cone approach the counter is still 1: the
// next capture makes it 2, without the limit line, back to ball search.
TEST(FetchMissionObstacle, AvoidanceKeepsTheBallCounter) {
    robot(1);
    fake_gpio_set_level(4, 0);
    // The first two 1s make a capture, the two 3s lead to the cone approach and its obstacle, and
    // the last two 1s find and capture another ball, as the switch level stays at 0.
    fake_peer_send_each("113311");
    fake_ranger_push(L, after(1, {65, 65, 65, 200}));
    program_run r = run(9000000);
    std::vector<std::string> expect = {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300, STOP, STOP};
    expect.insert(expect.end(), MANOEUVRE.begin(), MANOEUVRE.end());
    for (const auto &c : {TURN, STOP, RUN300, STOP, TURN})
        expect.push_back(c);
    EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
    std::string out = START + TO_CONE_APPROACH + L3 + "uss_l =     65, uss_r =     -1\n" + AVOIDED +
                      BALL_SEARCH + L1 + BALL_APPROACH + L1 + "uss_l =    200, uss_r =     -1\n" +
                      SW0 + COLLECTED + BALL_SEARCH;
    EXPECT_EQ(head(r.out, out.size()), out);
}

// --- cone approach and standby ---

TEST(FetchMissionConeApproach, OneOrTwoEndItWithTheRunOf60ThenStandby) {
    struct {
        std::string code;
        bool lost;
    } cases[] = {{"1", true}, {"2", true}, {"3", false}, {"4", false}, {"x", false}};
    for (const auto &c : cases) {
        robot(2);
        fake_gpio_set_level(4, 0);
        fake_peer_send_each("113");
        fake_peer_send(c.code);
        // 61 on both back rangers ends the standby at its first look, so the expected commands can
        // close with the new search turn.
        fake_ranger_push(B, {raw_of(61)});
        fake_ranger_push(B2, {raw_of(61)});
        program_run r = run(2500000);
        SCOPED_TRACE("code '" + c.code + "'");
        std::vector<std::string> expect = {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300};
        std::string out = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 +
                          COLLECTED + LIMIT + CONE_SEARCH + L3 + CONE_APPROACH + line_of(c.code);
        if (c.lost) {
            for (const auto &cmd : {RUN60, STOP, TURN})
                expect.push_back(cmd);
            out += CONE_FINAL + STANDBY + "uss_b =     61,uss_b2 =     61\n" + TAKEN + BALL_SEARCH;
        } else {
            // No switch line comes between the rangers and the next cycle, unlike in the ball
            // approach.
            out += FRONT_NONE + CONE_APPROACH;
        }
        EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
        EXPECT_EQ(head(r.out, out.size()), out);
        if (c.lost) {
            // The run of 60 is polled to its end (two reports of it, then
            // the stop) before the stop request.
            EXPECT_EQ(r.commands[8].at_us - r.commands[7].at_us, 150000u);
        }
    }
}

// Standby on the back readings `b` and `b2` at its first look.
program_run standby(int b, int b2, uint64_t budget_us) {
    robot();
    fake_gpio_set_level(4, 0);
    fake_peer_send_each("1132");
    fake_ranger_push(B, {raw_of(b)});
    fake_ranger_push(B2, {raw_of(b2)});
    // Replaces the 1000 set by robot(); with that many reports the run of 60 would outlast the
    // budget and the standby would not be reached.
    fake_controller_set_motion_queries(1);
    return run(budget_us);
}

const std::string TO_STANDBY = START + BALL_SEARCH + L1 + BALL_APPROACH + L1 + FRONT_NONE + SW0 +
                               COLLECTED + LIMIT + CONE_SEARCH + L3 + CONE_APPROACH + L2 +
                               CONE_FINAL + STANDBY;

TEST(FetchMissionStandby, EndsOnlyWhenBothBackReadingsAreAbove60) {
    struct {
        int b, b2;
        bool ends;
        const char *line;
    } cases[] = {
        {61, 61, true, "uss_b =     61,uss_b2 =     61\n"},
        {605, 200, true, "uss_b =    605,uss_b2 =    200\n"},
        {60, 61, false, "uss_b =     60,uss_b2 =     61\n"},
        {61, 60, false, "uss_b =     61,uss_b2 =     60\n"},
        {-1, 61, false, "uss_b =     -1,uss_b2 =     61\n"},
        {61, -1, false, "uss_b =     61,uss_b2 =     -1\n"},
        {21, 21, false, "uss_b =     21,uss_b2 =     21\n"},
    };
    for (const auto &c : cases) {
        program_run r = standby(c.b, c.b2, 2500000);
        SCOPED_TRACE(c.line);
        // The ranger line is printed for the first look only; looks after it show as marks.
        std::string out = TO_STANDBY + c.line + (c.ends ? TAKEN + BALL_SEARCH : MARK + MARK);
        EXPECT_EQ(head(r.out, out.size()), out);
        auto commands = program_run_commands(r);
        ASSERT_GE(commands.size(), 10u);
        // Nine commands lead into the standby, the last being the stop at the end of the run of
        // 60. The tenth is the search turn if the standby ends at once, or else the stop of the
        // first mark.
        EXPECT_EQ(commands[9], c.ends ? TURN : STOP);
    }
}

TEST(FetchMissionStandby, EachMarkIsOneLookAndOneStopEvery20thRewindsTheLine) {
    program_run r = standby(60, 61, 20000000);
    // Offsets count bytes, and a mark takes three in UTF-8, so the lengths are taken from the
    // strings themselves.
    size_t at = TO_STANDBY.size() + std::string("uss_b =     60,uss_b2 =     61\n").size();
    ASSERT_EQ(head(r.out, at), TO_STANDBY + "uss_b =     60,uss_b2 =     61\n");
    // 41 marks show two rewinds and the start of a third row; at 200 ms each they need about 8.2 s
    // of the 20 s budget.
    std::string marks = repeat(MARK, 20) + REWIND + repeat(MARK, 20) + REWIND + MARK;
    EXPECT_EQ(r.out.substr(at, marks.size()), marks);
    // Both back rangers (50 ms each) and the pause of 100 ms per mark.
    ASSERT_GE(r.commands.size(), 12u);
    EXPECT_EQ(r.commands[11].at_us - r.commands[10].at_us, 200000u);
    // The first look: two readings with a pause of 10 ms after each.
    EXPECT_EQ(r.commands[9].at_us - r.commands[8].at_us, 120000u + 200000u);
}

// --- the whole loop ---

// Two rounds of ball search, approach, capture, cone search, approach, the
// run of 60 and standby; the marks count on across both standby periods.
TEST(FetchMissionLoop, TwoRoundsWithTheMarksCountedAcrossStandbys) {
    // Five reports outlast the two cycles that each search and approach takes here, so no turn or
    // run of 300 has to be sent again, and they still let the run of 60 end.
    robot(5);
    // A round uses eight codes: 2 and 1 in the ball search, 4 and 4 in the approach, 1 and 3 in
    // the cone search, 3 and 2 in the cone approach.
    fake_peer_send_each("2144"
                        "1332"
                        "2144"
                        "1332");
    // Each round takes a 1 and then a 0, one for each cycle of its ball approach.
    fake_gpio_push_levels(4, {1, 0, 1, 0, 1});
    // The first 60 belongs to the first look, which makes no mark. The other fourteen and the 61
    // that ends the standby make the 15 marks; in the second standby nine and one make 10.
    std::vector<int> back(15, raw_of(60));
    back.push_back(raw_of(61));
    back.insert(back.end(), 10, raw_of(60));
    back.push_back(raw_of(61));
    fake_ranger_push(B, back);
    fake_ranger_push(B2, {raw_of(400)});
    program_run r = run(30000000);

    // The limit line stands in both rounds, so the ball counter starts again after a standby: a
    // capture with the counter at 1 would not print it. The marks, in contrast, count on.
    auto round = [](const std::string &marks) {
        return BALL_SEARCH + L2 + L1 + BALL_APPROACH + L4 + FRONT_NONE + SW1 + BALL_APPROACH + L4 +
               FRONT_NONE + SW0 + COLLECTED + LIMIT + CONE_SEARCH + L1 + L3 + CONE_APPROACH + L3 +
               FRONT_NONE + CONE_APPROACH + L2 + CONE_FINAL + STANDBY +
               "uss_b =     60,uss_b2 =    400\n" + marks + TAKEN;
    };
    // 15 marks of the first standby and 5 of the second make the 20 that bring the rewind; the
    // last 5 start a new row.
    std::string out = START + round(repeat(MARK, 15)) +
                      round(repeat(MARK, 5) + REWIND + repeat(MARK, 5)) + BALL_SEARCH;
    EXPECT_EQ(head(r.out, out.size()), out);

    std::vector<std::string> loop = {TURN, STOP, RUN300, STOP, TURN, STOP, RUN300, RUN60, STOP};
    std::vector<std::string> expect = loop;
    // One stop for each mark, on top of the stop that closes the loop's own nine commands.
    expect.insert(expect.end(), 15, STOP);
    expect.insert(expect.end(), loop.begin(), loop.end());
    expect.insert(expect.end(), 10, STOP);
    // The turn of a third ball search shows that the second standby has ended: 9 + 15 + 9 + 10 + 1
    // = 44 commands in all.
    expect.push_back(TURN);
    EXPECT_EQ(first(program_run_commands(r), expect.size()), expect);
}

} // namespace
