/*
 * Drives wander_main() on simulated hardware and simulated time, and checks its printed lines and
 * the commands the controller received, down to the microsecond. standard_robot() sets up a
 * working robot, a test then scripts sensor readings, switch levels or random draws, and run()
 * lets the program go until it returns or its time budget is spent. rand() and srand() are
 * replaced by the versions here, which take their values from rand_script and record the seed. The
 * script and the fakes are shared by all tests, so standard_robot() has to come before the
 * scripting.
 */
#include "fake_devices.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

// Declared by hand, as no header provides it; the signature must match the definition.
int wander_main(void);

namespace {

std::deque<int> rand_script;
unsigned int seeded = 0;
int seed_calls = 0;

const int L = 112, R = 113;

// What one run left behind. The status means something only when ended is true; otherwise it keeps
// its 0.
struct run_result {
    int status = 0;
    bool ended = false; // returned instead of running out of time
    std::string out;
};

// Once started, the driving loop is left only by an exception: the fakes throw fake_budget_spent
// when the simulated time is used up. The capture is ended after the catch, so the output is kept
// on both paths.
run_result run(uint64_t budget_us) {
    run_result result;
    fake_set_budget_us(budget_us);
    fake_capture_begin();
    try {
        result.status = wander_main();
        result.ended = true;
    } catch (const fake_budget_spent &) {
    }
    result.out = fake_capture_end();
    return result;
}

// The reset comes first, since it would undo the settings after it. The high count of motion
// queries keeps a straight run going, so that a test sees it interrupted and not finished.
void standard_robot() {
    fake_reset();
    fake_controller_on();
    fake_controller_set_motion_queries(1000);
    fake_ranger_add(L);
    fake_ranger_add(R);
    rand_script.clear();
    seed_calls = 0;
}

// Readings are what the program sees (raw + 5); -1 is no echo.
int raw_of(int reading) {
    return reading < 0 ? 0 : reading - 5;
}

// Command 2 drives straight, 1 stops and 3 turns. The first entry is the straight run from the
// start, so a turn shows as a stop and a turn right behind it. The size is tested first to keep
// the indices valid.
bool turned(const std::vector<fake_message> &commands) {
    return commands.size() >= 3 && commands[1].command == 1 && commands[2].command == 3;
}

} // namespace

// Called in place of rand() when the linker is told to wrap that symbol, which needs the C name.
// With the script used up it returns a fixed number, so tests that ignore the angle need no
// script.
extern "C" int __wrap_rand(void) {
    if (rand_script.empty())
        return 12345;
    int r = rand_script.front();
    rand_script.pop_front();
    return r;
}

extern "C" void __wrap_srand(unsigned int seed) {
    seeded = seed;
    seed_calls++;
}

TEST(Wander, StartUpAndFirstCycleLines) {
    standard_robot();
    fake_set_epoch(1234567);
    fake_ranger_push(L, {raw_of(66)});
    fake_ranger_push(R, {raw_of(66)});
    run_result r = run(400000);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.out, "Arduino opened\nGPIO opened\nUSS_L opened\nUSS_R opened\n"
                     "uss_l =     66, uss_r =     66\nsw_f = 1\n");
    EXPECT_EQ(seed_calls, 1);
    // The seed is the simulated clock's epoch time, so a frozen clock makes the run repeatable.
    EXPECT_EQ(seeded, 1234567u);
    auto commands = fake_controller_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, 2);
    EXPECT_EQ(commands[0].value1, 30);
    EXPECT_EQ(commands[0].value2, 300);
}

TEST(Wander, ClearanceTable) {
    // Above 65 on both sides counts as clear. The last four rows have left to right ratios of 1.2,
    // 0.83, 1.5 and 1.51: the patrol build turns at 0.83 and 1.51, the roaming build at none of
    // them.
    struct {
        int l, r, sw_f;
        bool patrol_turns, roam_turns;
    } cases[] = {
        {66, 66, 1, false, false},   {65, 66, 1, true, true},    {66, 65, 1, true, true},
        {-1, 200, 1, true, true},    {200, -1, 1, true, true},   {66, 66, 0, true, true},
        {120, 100, 1, false, false}, {100, 120, 1, true, false}, {150, 100, 1, false, false},
        {151, 100, 1, true, false},
    };
    for (const auto &c : cases) {
        standard_robot();
        // The second reading is clear on both sides, so that later checks give no new reason to
        // stop.
        fake_ranger_push(L, {raw_of(c.l), raw_of(200)});
        fake_ranger_push(R, {raw_of(c.r), raw_of(200)});
        fake_gpio_push_levels(4, {c.sw_f, 1});
        run_result r = run(1500000);
        // WANDER_BALANCE is set by the build, so one table serves both programs.
        bool expect = WANDER_BALANCE ? c.patrol_turns : c.roam_turns;
        auto commands = fake_controller_commands();
        EXPECT_EQ(turned(commands), expect) << c.l << "/" << c.r << " sw_f " << c.sw_f;
        if (!expect) {
            EXPECT_EQ(commands.size(), 1u); // still the first straight run
            continue;
        }
        // Stop, one second, then the turn; the switches are read (and
        // printed) only when the way was clear.
        EXPECT_EQ(commands[2].at_us - commands[1].at_us, 1000000u);
        bool clear_but_switch = c.sw_f == 0 && c.l > 65 && c.r > 65;
        EXPECT_EQ(r.out.find("sw_f = ") != std::string::npos, clear_but_switch) << r.out;
        if (clear_but_switch) {
            EXPECT_NE(r.out.find("sw_f = 0\n"), std::string::npos);
        }
    }
}

TEST(Wander, RunThatEndsByItselfStartsTheNextAtOnce) {
    standard_robot();
    // The first status query answers that the run is over, long before its distance would be
    // covered.
    fake_controller_script_status({1});
    fake_ranger_push(L, {raw_of(200)});
    fake_ranger_push(R, {raw_of(200)});
    run(99999); // ends in the second status query
    auto commands = fake_controller_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].command, 2);
    EXPECT_EQ(commands[1].value2, 300);
    // Only the 50 ms of the status query lay between the two runs.
    EXPECT_EQ(commands[1].at_us - commands[0].at_us, 50000u);
    // The count of 0 shows that no distance was measured before the second run began.
    EXPECT_EQ(fake_ranger_count(L), 0);
}

TEST(Wander, TurnAngleAtBothEndsOfTheDraw) {
    // The first draw gives the size, 90 + 90 * r1 / 2147483647, and the second the direction,
    // positive when odd. For 1073741824 that is 90 + 45 = 135, so a 1 after it gives 135 and a 4
    // gives -135.
    struct {
        int r1, r2, angle;
    } cases[] = {{0, 1, 90},           {0, 2, -90},
                 {2147483647, 3, 180}, {2147483647, 0, -180},
                 {1073741824, 1, 135}, {1073741824, 4, -135}};
    for (const auto &c : cases) {
        standard_robot();
        fake_ranger_push(L, {raw_of(30)});
        fake_ranger_push(R, {raw_of(30)});
        rand_script = {c.r1, c.r2};
        run(1500000);
        auto commands = fake_controller_commands();
        ASSERT_TRUE(turned(commands));
        EXPECT_EQ(commands[2].value1, 30);
        EXPECT_EQ(commands[2].value2, c.angle) << c.r1 << " " << c.r2;
    }
}

TEST(Wander, TurnIsPolledUntilStopThenDrivesAgain) {
    standard_robot();
    fake_controller_set_motion_queries(3);
    fake_ranger_push(L, {raw_of(30), raw_of(200)});
    fake_ranger_push(R, {raw_of(30), raw_of(200)});
    // The time up to the stop, the one second pause and four status queries of 50 ms. The extra
    // microsecond lets the run get past the fourth query and send the next command.
    run(350000 + 1000000 + 4 * 50000 + 1);
    auto commands = fake_controller_commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3].command, 2);
    // Three status queries saw the turn, the fourth saw the stop.
    EXPECT_EQ(commands[3].at_us - commands[2].at_us, 4u * 50000u);
}

TEST(Wander, StartUpFailures) {
    // An id of 6 opens and 5 does not. One failed sensor is reported but the program goes on with
    // the other; only when both fail does it return -1.
    struct {
        int left_id, right_id;
        bool fails;
        const char *tail;
    } cases[] = {
        {5, 6, false, "failed to open USS_L\n left uss open faild !!\nUSS_R opened\n"},
        {6, 5, false, "USS_L opened\nfailed to open USS_R\n right uss open faild !!\n"},
        {5, 5, true,
         "failed to open USS_L\n left uss open faild !!\nfailed to open USS_R\n right uss open "
         "faild !!\n"},
    };
    for (const auto &c : cases) {
        standard_robot();
        // Adding a sensor again on the same address replaces the id that standard_robot() gave it.
        fake_ranger_add(L, c.left_id);
        fake_ranger_add(R, c.right_id);
        run_result r = run(100000);
        EXPECT_EQ(r.ended, c.fails);
        if (c.fails) {
            EXPECT_EQ(r.status, -1);
        }
        std::string expect = std::string("Arduino opened\nGPIO opened\n") + c.tail;
        // With one sensor working the program carries on and may print more, so only the beginning
        // is compared. When both fail, the message must be the whole output.
        EXPECT_EQ(r.out.substr(0, expect.size()), expect);
        if (c.fails) {
            EXPECT_EQ(r.out, expect);
        }
    }

    // Start-up goes controller, GPIO, then sensors, and ends at the first of the two that fails:
    // here not even the GPIO line is printed.
    standard_robot();
    fake_serial_set_open_result(-1);
    run_result r = run(100000);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "failed to open Arduino\n");

    standard_robot();
    fake_gpio_set_setup_result(-1);
    r = run(100000);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "Arduino opened\nfailed to open GPIO\n");
    // A robot that did not start up fully must never have been told to move.
    EXPECT_TRUE(fake_controller_commands().empty());
}
