#include "arduino.h"
#include "direction.h"
#include "fake_devices.h"
#include "uss.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

const int LEFT = 112, RIGHT = 113;

// Readings as direction_correct sees them, pushed as the rangers' raw
// values: a reading is raw + 5, and raw 0 reads as -1.
int raw_of(int reading) {
    return reading == -1 ? 0 : reading - 5;
}

void push_readings(const std::vector<int> &l, const std::vector<int> &r) {
    std::vector<int> raw_l, raw_r;
    for (int v : l)
        raw_l.push_back(raw_of(v));
    for (int v : r)
        raw_r.push_back(raw_of(v));
    fake_ranger_push(LEFT, raw_l);
    fake_ranger_push(RIGHT, raw_r);
}

struct command {
    int code, value1, value2;
    bool operator==(const command &o) const {
        return code == o.code && value1 == o.value1 && value2 == o.value2;
    }
};

std::ostream &operator<<(std::ostream &os, const command &c) {
    return os << "(" << c.code << ", " << c.value1 << ", " << c.value2 << ")";
}

std::vector<command> commands_sent() {
    std::vector<command> out;
    for (const auto &m : fake_controller_commands())
        out.push_back({m.command, m.value1, m.value2});
    return out;
}

int status_queries() {
    int n = 0;
    for (const auto &m : fake_controller_messages())
        n += m.command == 10;
    return n;
}

std::string pass_line(int count, int dist, int angle, int l, int r) {
    char line[128];
    snprintf(line, sizeof line, "count[%2d] : dist = %3d, angle = %3d (l = %3d, r = %3d)\n", count,
             dist, angle, l, r);
    return line;
}

std::string blind_line(int count, int l, int r) {
    char line[128];
    snprintf(line, sizeof line, "count[%2d] : dist = ???, angle = ??? (l = %3d, r = %3d)\n", count,
             l, r);
    return line;
}

const char *SWITCH = "finished to correct distance\nstart to correct direction\n";
const char *SQUARE = "finished to correct direction\n";
const char *FAILED = "failed to correct\n";

// Controller model on, both front rangers present and open.
class Direction : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        fake_controller_on();
        fake_ranger_add(LEFT);
        fake_ranger_add(RIGHT);
        fake_capture_begin();
        uss_open_l();
        uss_open_r();
        fake_capture_end();
    }

    int run(int target) {
        fake_capture_begin();
        int result = direction_correct(target);
        out = fake_capture_end();
        return result;
    }

    std::string out;
};

std::string start_line(int target) {
    if (target > 0)
        return "start to correct distance[" + std::to_string(target) + "]\n";
    return "start to correct direction\n";
}

} // namespace

// The first pass for steady readings: its line, what follows it, and the
// one motion it sends (if any).
TEST_F(Direction, FirstPass) {
    struct {
        int target, l, r;
        std::string line, after;
        std::vector<command> first;
    } cases[] = {
        // Direction phase.
        {0, 50, 51, pass_line(0, 50, -3, 50, 51), SQUARE, {}},
        {0, 41, 40, pass_line(0, 40, 3, 41, 40), SQUARE, {}},
        {0, 52, 50, pass_line(0, 51, 6, 52, 50), "", {{3, 5, -5}}},
        {0, 50, 52, pass_line(0, 51, -6, 50, 52), "", {{3, 5, 5}}},
        {0, 80, 50, pass_line(0, 65, 60, 80, 50), "", {{3, 5, -5}}},
        {-5, 50, 80, pass_line(0, 65, -60, 50, 80), "", {{3, 5, 5}}},
        // Distance phase: askew or one-eyed turns by 10 degrees.
        {40, 80, 50, pass_line(0, 65, 60, 80, 50), "", {{3, 5, 10}}},
        {40, 50, 80, pass_line(0, 65, -60, 50, 80), "", {{3, 5, -10}}},
        {40, 76, 50, pass_line(0, 63, 56, 76, 50), "", {{3, 5, 10}}},
        {40, 21, -1, blind_line(0, 21, -1), "", {{3, 5, 10}}},
        {40, -1, 21, blind_line(0, -1, 21), "", {{3, 5, -10}}},
        {40, -1, -1, blind_line(0, -1, -1), "", {{2, 15, 20}}},
        // Distance phase: drive by the excess, at most 50 cm.
        {40, 75, 50, pass_line(0, 62, 55, 75, 50), "", {{2, 15, 22}}},
        {40, 30, 30, pass_line(0, 30, 0, 30, 30), "", {{2, 15, -10}}},
        {40, 100, 100, pass_line(0, 100, 0, 100, 100), "", {{2, 15, 50}}},
        {40, 37, 37, pass_line(0, 37, 0, 37, 37), "", {{2, 15, -3}}},
        {40, 43, 43, pass_line(0, 43, 0, 43, 43), "", {{2, 15, 3}}},
        {100, 21, 21, pass_line(0, 21, 0, 21, 21), "", {{2, 15, -50}}},
        {100, 50, 50, pass_line(0, 50, 0, 50, 50), "", {{2, 15, -50}}},
        {100, 51, 51, pass_line(0, 51, 0, 51, 51), "", {{2, 15, -49}}},
        // Distance reached: the phase switches and nothing is sent.
        {40, 41, 41, pass_line(0, 41, 0, 41, 41), SWITCH, {}},
        {40, 42, 43, pass_line(0, 42, -3, 42, 43), SWITCH, {}},
        {40, 38, 38, pass_line(0, 38, 0, 38, 38), SWITCH, {}},
    };
    for (const auto &c : cases) {
        SetUp();
        push_readings({c.l}, {c.r});
        run(c.target);
        std::string expected = start_line(c.target) + c.line + c.after;
        SCOPED_TRACE("target " + std::to_string(c.target) + ", l " + std::to_string(c.l) + ", r " +
                     std::to_string(c.r));
        EXPECT_EQ(out.substr(0, expected.size()), expected);
        std::vector<command> sent = commands_sent();
        if (sent.size() > c.first.size())
            sent.resize(c.first.size());
        EXPECT_EQ(sent, c.first);
    }
}

TEST_F(Direction, SquareAtOnceSendsNothingAndDoesNotWait) {
    push_readings({50}, {51});
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(out, start_line(0) + pass_line(0, 50, -3, 50, 51) + SQUARE);
    EXPECT_TRUE(fake_controller_messages().empty());
}

// Too far and askew: two straight moves, the phase switch, one turn, square.
TEST_F(Direction, ReachesDistanceThenSquaresUp) {
    push_readings({100, 50, 41, 52, 50}, {100, 50, 41, 50, 50});
    EXPECT_EQ(run(40), 0);
    EXPECT_EQ(out, start_line(40) + pass_line(0, 100, 0, 100, 100) + pass_line(1, 50, 0, 50, 50) +
                       pass_line(2, 41, 0, 41, 41) + SWITCH + pass_line(3, 51, 6, 52, 50) +
                       pass_line(4, 50, 0, 50, 50) + SQUARE);
    EXPECT_EQ(commands_sent(), (std::vector<command>{{2, 15, 50}, {2, 15, 10}, {3, 5, -5}}));
}

TEST_F(Direction, NoWallInDistancePhaseDrivesBlindSixteenTimes) {
    push_readings({-1}, {-1});
    EXPECT_EQ(run(40), -1);
    std::string expected = start_line(40);
    for (int i = 0; i < 16; i++)
        expected += blind_line(i, -1, -1);
    EXPECT_EQ(out, expected + FAILED);
    EXPECT_EQ(commands_sent(), std::vector<command>(16, command{2, 15, 20}));
}

// Each pass still queries the status once and counts; nothing moves.
TEST_F(Direction, NoWallInDirectionPhaseCostsPassesWithoutMotion) {
    push_readings({-1}, {-1});
    uint64_t before = fake_now_us();
    EXPECT_EQ(run(0), -1);
    std::string expected = start_line(0);
    for (int i = 0; i < 16; i++)
        expected += blind_line(i, -1, -1);
    EXPECT_EQ(out, expected + FAILED);
    EXPECT_TRUE(commands_sent().empty());
    EXPECT_EQ(status_queries(), 16);
    // Per pass: two rangings, the pause and the query; the pause between
    // passes 15 times.
    EXPECT_EQ(fake_now_us() - before, 16u * (50000 + 50000 + 1000 + 50000) + 15u * 1000);
}

// The passes of the distance phase leave fewer for the direction.
TEST_F(Direction, PassCountRunsOverBothPhases) {
    push_readings({41, 52}, {41, 50});
    EXPECT_EQ(run(40), -1);
    std::string expected = start_line(40) + pass_line(0, 41, 0, 41, 41) + SWITCH;
    for (int i = 1; i < 16; i++)
        expected += pass_line(i, 51, 6, 52, 50);
    EXPECT_EQ(out, expected + FAILED);
    EXPECT_EQ(commands_sent(), std::vector<command>(15, command{3, 5, -5}));
}

// The pass that ends the distance phase pauses, queries once and counts.
TEST_F(Direction, PhaseSwitchPassPausesAndWaits) {
    push_readings({41}, {41});
    uint64_t before = fake_now_us();
    EXPECT_EQ(run(40), 0);
    EXPECT_EQ(out, start_line(40) + pass_line(0, 41, 0, 41, 41) + SWITCH +
                       pass_line(1, 41, 0, 41, 41) + SQUARE);
    EXPECT_EQ(status_queries(), 1);
    EXPECT_EQ(fake_now_us() - before, 2u * 100000 + 1000 + (1000 + 50000) + 1000);
}

// Every motion is waited for until the status reads the stop.
TEST_F(Direction, WaitsForEachMotionToEnd) {
    fake_controller_set_motion_queries(7);
    push_readings({52, 50}, {50, 50});
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(status_queries(), 8);
    const auto &m = fake_controller_messages();
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].command, 3);
}

// A motion that ends on the last query allowed still counts; one that
// outlasts it ends the call, with the stop sent first.
TEST_F(Direction, WaitForStopIsBounded) {
    struct {
        const char *what;
        int motion_queries;
        int result;
        std::string out;
        std::vector<command> sent;
    } cases[] = {
        {"stop on the last query",
         DIRECTION_WAIT_QUERIES - 1,
         0,
         start_line(0) + pass_line(0, 51, 6, 52, 50) + pass_line(1, 50, 0, 50, 50) + SQUARE,
         {{3, 5, -5}}},
        {"never reports the stop",
         1000000,
         -1,
         start_line(0) + pass_line(0, 51, 6, 52, 50) + FAILED,
         {{3, 5, -5}, {1, 0, 0}}},
    };
    for (const auto &c : cases) {
        SetUp();
        SCOPED_TRACE(c.what);
        fake_controller_set_motion_queries(c.motion_queries);
        if (c.result == 0)
            push_readings({52, 50}, {50, 50}); // square after the turn
        else
            push_readings({52}, {50});
        EXPECT_EQ(run(0), c.result);
        EXPECT_EQ(status_queries(), DIRECTION_WAIT_QUERIES);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(commands_sent(), c.sent);
    }
}

// A controller that stops answering ends the process within the wait: the
// stop goes out after the motion, one line on standard error, status 255.
TEST_F(Direction, SilentControllerEndsTheProcessWithTheStop) {
    struct {
        const char *what;
        int target, l, r;
        std::string sent;
    } cases[] = {
        {"after a turn", 0, 52, 50, "3 5 -5, " + fake_stops(ARDUINO_STOP_ROUNDS)},
        {"after a blind drive", 40, -1, -1, "2 15 20, " + fake_stops(ARDUINO_STOP_ROUNDS)},
        {"nothing sent", 0, -1, -1, fake_stops(ARDUINO_STOP_ROUNDS)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake_controller_set_silent(true);
        push_readings({c.l}, {c.r});
        EXPECT_EXIT(
            {
                fake_controller_tell_commands_at_exit();
                direction_correct(c.target);
            },
            ::testing::ExitedWithCode(255),
            std::string("^Arduino answered no query for 3 s: stop sent, ending\ncommands: ") +
                c.sent + "\n$");
    }
}

// A query without an answer leaves the last status in force, but the link
// is in doubt: pass 0 waits for its turn's stop, pass 1 turns and gets no
// answer, and pass 2's turn waits for one after a stop; the silence ends
// the process before any turn goes out blind.
TEST_F(Direction, NoTurnGoesOutAfterAnUnansweredQuery) {
    int rangings = 0;
    fake_ranger_source(LEFT, [&] {
        if (++rangings == 2)
            fake_controller_set_silent(true);
        return 52 - 5;
    });
    push_readings({}, {50});
    EXPECT_EXIT(
        {
            fake_controller_tell_commands_at_exit();
            run(0);
        },
        ::testing::ExitedWithCode(255),
        "^Arduino answered no query for 3 s: stop sent, ending\ncommands: 3 5 -5, 3 5 -5, 1 0 0, " +
            fake_stops(ARDUINO_STOP_ROUNDS) + "\n$");
}

namespace {

// A robot before a straight wall, moved by the commands the controller has
// taken so far: straight moves along the heading, turns about its centre
// (a negative angle turns clockwise, seen from above). The rangers sit
// 8.5 cm left and right of the centre and look along the heading.
struct wall_world {
    double wall;    // the wall's distance from the start position, cm
    double yaw_deg; // start heading, counterclockwise from square to the wall
    double y = 0, yaw = 0;

    void replay() {
        y = 0;
        yaw = yaw_deg * 3.141592653589793 / 180.0;
        for (const auto &c : fake_controller_commands()) {
            if (c.command == 2)
                y += c.value2 * cos(yaw);
            else if (c.command == 3)
                yaw += c.value2 * 3.141592653589793 / 180.0;
        }
    }
    int raw(double side) {
        replay();
        double range = (wall - y - side * 8.5 * sin(yaw)) / cos(yaw);
        int reading = (int)lround(range);
        return reading < 21 || reading > 605 ? 0 : reading - 5;
    }
    double distance() const {
        return wall - y;
    }
};

} // namespace

// Closed loop: a call that returns 0 leaves the robot square as far as
// whole-cm readings tell (|l - r| <= 1, so a true difference under 2 cm over
// the 17 cm between the rangers: less than 6.7 degrees) and near the target.
TEST_F(Direction, ClosedLoopBeforeAWall) {
    struct {
        double wall, yaw;
        int target, result;
    } cases[] = {{120, 10, 40, 0}, {120, -12, 40, 0}, {25, 8, 40, 0},   {45, 0, 40, 0},
                 {200, 5, 60, 0},  {60, 15, 0, 0},    {700, 0, 40, -1}, {130, -8, 40, 0}};
    for (const auto &c : cases) {
        SetUp();
        SCOPED_TRACE("wall " + std::to_string(c.wall) + ", yaw " + std::to_string(c.yaw));
        wall_world world{c.wall, c.yaw};
        fake_ranger_source(LEFT, [&] { return world.raw(-1); });
        fake_ranger_source(RIGHT, [&] { return world.raw(1); });
        EXPECT_EQ(run(c.target), c.result) << out;
        world.replay();
        if (c.result != 0)
            continue;
        EXPECT_LT(fabs(17 * tan(world.yaw)), 2.0) << out;
        if (c.target > 0) {
            EXPECT_NEAR(world.distance(), c.target, 3.0) << out;
        }
    }
}
