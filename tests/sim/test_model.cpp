#include "model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Rig {
    sim::World w;
    sim::Recorder rec{nullptr, nullptr, true};
    std::unique_ptr<sim::Model> m;
    explicit Rig(const std::string &extra = "",
                 const std::string &field = R"({"width": 400, "height": 300})") {
        w = sim::world_parse(R"({"field": )" + field + R"(,
            "robot": {"x": 100, "y": 150, "heading": 0})" +
                                 extra + "}",
                             "w.json");
        m = std::make_unique<sim::Model>(w, rec);
        EXPECT_EQ(m->serial_open("/dev/ttyACM0", 115200), 3);
    }
    void send(int command, int v1, int v2, int handle = 3) {
        for (uint8_t b : sim::frame_encode({command, v1, v2}))
            m->serial_put(handle, b);
    }
    // The answer waiting 50 ms after a query, as the robot's link takes it.
    sim::Frame query(int code) {
        send(code, 0, 0);
        m->advance_to(m->now() + 50000);
        auto bytes = m->serial_take(256);
        EXPECT_EQ(bytes.size(), 7u);
        std::array<uint8_t, 7> f{};
        std::copy_n(bytes.begin(), std::min<size_t>(7, bytes.size()), f.begin());
        return sim::frame_decode(f);
    }
    int range(int address) {
        int fd = m->i2c_setup(address);
        EXPECT_EQ(m->i2c_write(fd, 0, 81), 0);
        return m->i2c_read(fd, 2) * 256 + m->i2c_read(fd, 3);
    }
};

} // namespace

TEST(Controller, StraightRunsItsDistanceThenReportsStop) {
    Rig r;
    r.send(2, 30, 60); // 60 cm at 30 cm/s
    EXPECT_EQ(r.query(10).command, 2);
    r.m->advance_to(2100000);
    sim::Frame status = r.query(10);
    EXPECT_EQ(status.command, 1);
    EXPECT_NEAR(r.m->pose().x, 160, 0.01);
    EXPECT_NEAR(r.m->pose().y, 150, 0.01);
}

TEST(Controller, TurnPositiveIsCounterClockwiseAndStopEndsIt) {
    Rig r;
    r.send(3, 30, 90); // 90 deg at 90 deg/s
    r.m->advance_to(500000);
    EXPECT_EQ(r.query(10).command, 3);
    r.send(1, 0, 0);
    EXPECT_EQ(r.query(10).command, 1);
    double h = r.m->pose().h;
    EXPECT_GT(h, 40);
    EXPECT_LT(h, 60);
    r.m->advance_to(3000000);
    EXPECT_EQ(r.m->pose().h, h);
}

TEST(Controller, AnswersBatteryAndDistanceQueries) {
    Rig r(R"(, "controller": {"battery": 12.34, "drain_idle": 0, "drain_moving": 0})");
    EXPECT_EQ(r.query(12).command, 1234);
    r.send(2, 20, 40);
    r.m->advance_to(r.m->now() + 3000000);
    sim::Frame d = r.query(11);
    EXPECT_EQ(d.command, 40);
    EXPECT_EQ(d.value1, 40);
}

TEST(Controller, AnswersAfterItsAnswerTimeAndNotWhenSilent) {
    Rig r(R"(, "controller": {"answer_ms": 30}, "events": [{"at": 1, "what": "serial"}])");
    r.send(10, 0, 0);
    r.m->advance_to(29000);
    EXPECT_TRUE(r.m->serial_take(256).empty());
    r.m->advance_to(30000);
    EXPECT_EQ(r.m->serial_take(256).size(), 7u);
    r.m->advance_to(1000000);
    r.send(10, 0, 0);
    r.m->advance_to(1100000);
    EXPECT_TRUE(r.m->serial_take(256).empty());
}

// The USB adapter unplugged from 1 s to 2 s: the answer on its way, the
// commands written meanwhile and a reopen are lost; then the handle works
// again, or (with "handle": "lost") stays dead until a new serialOpen.
TEST(Controller, SerialDeviceGoneForAWhile) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "handle lost" : "handle kept");
        Rig r(std::string(R"(, "controller": {"answer_ms": 30}, "events": [{"at": 1,
              "what": "serial", "line": "gone", "for": 1, "handle": ")") +
              (lost ? "lost" : "kept") + "\"}]");
        r.m->advance_to(980000);
        r.send(10, 0, 0); // answered at 1.01 s, after the device went
        r.m->advance_to(1100000);
        EXPECT_EQ(r.m->serial_live(), -1);
        EXPECT_TRUE(r.m->serial_take(256).empty());
        r.send(2, 30, 60);
        EXPECT_EQ(r.m->serial_open("/dev/ttyACM0", 115200), -1);
        r.m->advance_to(2000000);
        EXPECT_EQ(r.m->commands().size(), 1u); // only the query reached it
        EXPECT_FALSE(r.m->moving());
        if (lost) {
            EXPECT_EQ(r.m->serial_live(), -1);
            r.send(2, 30, 60);
            EXPECT_FALSE(r.m->moving());
            EXPECT_EQ(r.m->serial_open("/dev/ttyACM0", 115200), 4);
            EXPECT_EQ(r.m->serial_live(), 4);
            r.send(2, 30, 60, 3); // the old handle stays dead
            EXPECT_FALSE(r.m->moving());
            r.send(2, 30, 60, 4);
        } else {
            EXPECT_EQ(r.m->serial_live(), 3);
            r.send(2, 30, 60);
        }
        EXPECT_TRUE(r.m->moving());
    }
}

// A firmware that answers only every Nth query: the others get nothing.
TEST(Controller, AnswersOnlyEveryNthQuery) {
    Rig r(R"(, "controller": {"answer_every": 3})");
    std::vector<size_t> sizes;
    for (int i = 0; i < 6; i++) {
        r.send(10, 0, 0);
        r.m->advance_to(r.m->now() + 50000);
        sizes.push_back(r.m->serial_take(256).size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 7, 0, 0, 7}));
}

// The event drops the next commands, not the queries between them.
TEST(Controller, ADropEventLosesTheNextCommands) {
    Rig r(R"(, "events": [{"at": 1, "what": "serial", "line": "drop", "count": 2}])");
    r.send(2, 30, 300);
    r.m->advance_to(1000000);
    EXPECT_EQ(r.query(10).command, 2);
    r.send(1, 0, 0); // dropped
    EXPECT_EQ(r.query(10).command, 2);
    r.send(3, 30, 90); // dropped
    r.send(1, 0, 0);
    EXPECT_EQ(r.query(10).command, 1);
    EXPECT_FALSE(r.m->moving());
}

// A round robot driven 30 cm into the top wall at an angle: it stays where
// it touched, or slides along the wall when the push along it outweighs the
// friction of the push into it.
TEST(Collision, TheRobotStaysOrSlidesAlongAWall) {
    struct Case {
        double heading;
        const char *contact;
        double friction;
        double x; // where it ends
    } cases[] = {
        {8, "stay", 0.5, 100},
        {8, "slide", 0.5, 100 + 30 * std::cos(8 * sim::kPi / 180)},
        {45, "slide", 0.5, 100 + 30 * std::cos(45 * sim::kPi / 180)},
        {45, "slide", 1.5, 100},
        {90, "slide", 0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.heading) + " " + c.contact);
        sim::World w = sim::world_parse(
            std::string(R"({"field": {"width": 400, "height": 300}, "robot": {"x": 100,
                "y": 287.9, "heading": )") +
                std::to_string(c.heading) + R"(, "contact": ")" + c.contact + R"(", "friction": )" +
                std::to_string(c.friction) + "}}",
            "w.json");
        sim::Recorder rec{nullptr, nullptr, true};
        sim::Model m(w, rec);
        m.serial_open("/dev/ttyACM0", 115200);
        for (uint8_t b : sim::frame_encode({2, 30, 30}))
            m.serial_put(3, b);
        m.advance_to(2000000);
        EXPECT_EQ(m.collisions(), 1);
        EXPECT_NEAR(m.pose().x, c.x, 1); // it moves on a little before it touches
        EXPECT_LT(m.pose().y, 288 + 0.01);
        EXPECT_FALSE(m.moving());
    }
    EXPECT_THROW(sim::world_parse(R"({"robot": {"x": 100, "y": 100, "contact": "slide",
                                     "footprint": {}}})",
                                  "w.json"),
                 sim::WorldError);
}

TEST(Rangers, ReadTheWallFiveShortAndNothingBeyondRange) {
    // Robot at x = 100 facing +x; the left ranger sits 12 cm ahead and looks
    // 10 degrees left, so the nearest wall point in its beam is the far wall.
    Rig r(R"(, "walls": [{"from": [250, 0], "to": [250, 300]}])");
    int raw = r.range(112);
    EXPECT_NEAR(raw, 250 - 112 - 5, 3);
    Rig open(R"(, "walls": [{"from": [800, 0], "to": [800, 300]}])",
             R"({"width": 1400, "height": 300, "walled": false})");
    EXPECT_EQ(open.range(112), 0); // 688 cm: beyond the 600 cm range
}

TEST(Rangers, IdentityAndFaults) {
    Rig r(R"(, "events": [{"at": 1, "what": "ranger", "address": 113, "fault": "no_echo"},
                          {"at": 2, "what": "ranger", "address": 113, "fault": "absent"}])");
    int fd = r.m->i2c_setup(113);
    EXPECT_EQ(r.m->i2c_read(fd, 0), 6);
    EXPECT_GT(r.range(113), 0);
    r.m->advance_to(1000000);
    EXPECT_EQ(r.range(113), 0);
    r.m->advance_to(2000000);
    EXPECT_EQ(r.m->i2c_read(fd, 0), -1);
    EXPECT_EQ(r.m->i2c_read(r.m->i2c_setup(120), 0), -1); // no device there
}

TEST(Rangers, AFaultAtTimeZeroHoldsForTheIdentityCheck) {
    Rig r(R"(, "events": [{"at": 0, "what": "ranger", "address": 112, "fault": "identity"}])");
    EXPECT_EQ(r.m->i2c_read(r.m->i2c_setup(112), 0), 5);
    EXPECT_EQ(r.m->i2c_read(r.m->i2c_setup(113), 0), 6);
}

// Two back rangers side by side, 588 cm from the wall behind, the second
// pinged `gap_ms` after the first: in how many of 200 seeds it reads nearer
// than the wall (an earlier ping's late echo), and the nearest it read.
struct CrosstalkRun {
    int near = 0;
    int nearest = 1000;
};

static CrosstalkRun crosstalk_run(const std::string &errors, int gap_ms, int first = 114) {
    CrosstalkRun c;
    for (unsigned seed = 1; seed <= 200; seed++) {
        std::string back = R"(, "mount": [-12, 0], "dir": 180)" + errors + "}";
        sim::World w = sim::world_parse(
            R"({"seed": )" + std::to_string(seed) +
                R"(, "field": {"width": 1400, "height": 300}, "robot": {"x": 600, "y": 150,
                "rangers": [{"address": 114)" +
                back + R"(, {"address": 115)" + back + "]}}",
            "w.json");
        sim::Recorder rec{nullptr, nullptr, true};
        sim::Model m(w, rec);
        EXPECT_EQ(m.i2c_write(m.i2c_setup(first), 0, 81), 0);
        m.advance_to(gap_ms * 1000);
        int fd = m.i2c_setup(115);
        EXPECT_EQ(m.i2c_write(fd, 0, 81), 0);
        int raw = m.i2c_read(fd, 2) * 256 + m.i2c_read(fd, 3);
        if (raw < 588 - 5 - 10)
            c.near++;
        c.nearest = std::min(c.nearest, raw);
    }
    return c;
}

TEST(Rangers, CrosstalkFromAnEarlierPingFadesWithItsDecay) {
    // A late echo arrives within 65 ms of its ping, at a time drawn evenly
    // across them; the second ranging takes it for its own when it comes
    // before the wall's echo, 34 ms after that ranging's ping: in about 53 %
    // of the seeds 10 ms after, 23 % 50 ms after.
    const std::string ringing = R"(, "echo_decay_ms": 65, "echo_chance": 1)";
    const struct {
        const char *what;
        std::string errors;
        int gap_ms, first, low, high;
    } cases[] = {
        {"10 ms after the other's ping: late echoes of 10..44 ms", ringing, 10, 114, 80, 130},
        {"50 ms after: only those of 50..65 ms", ringing, 50, 114, 25, 70},
        {"its own ping 20 ms before: 20..54 ms", ringing, 20, 115, 80, 130},
        {"65 ms after: the ringing is over", ringing, 65, 114, 0, 0},
        {"half the pings leave a late echo", R"(, "echo_decay_ms": 65, "echo_chance": 0.5)", 10,
         114, 30, 75},
        {"no late echoes", R"(, "echo_decay_ms": 65)", 10, 114, 0, 0},
        {"an ideal ranger", "", 10, 114, 0, 0},
    };
    for (const auto &k : cases) {
        CrosstalkRun c = crosstalk_run(k.errors, k.gap_ms, k.first);
        EXPECT_GE(c.near, k.low) << k.what;
        EXPECT_LE(c.near, k.high) << k.what;
    }
    // A late echo arriving while the ranger's own ping still rings is not
    // heard: nothing reads nearer than the near limit.
    CrosstalkRun blind = crosstalk_run(ringing + R"(, "min_range": 100)", 10, 114);
    EXPECT_GT(blind.near, 0);
    EXPECT_GE(blind.nearest, 100 - 5);
}

TEST(Intake, FirstSwitchReadsZeroWhileABallIsIn) {
    Rig r(R"(, "balls": [{"x": 150, "y": 150}], "events": [{"at": 5, "what": "ball_out"}])");
    EXPECT_EQ(r.m->digital_read(4), 1);
    r.send(2, 20, 30);
    r.m->advance_to(2000000);
    EXPECT_EQ(r.m->digital_read(4), 0);
    EXPECT_EQ(r.m->digital_read(6), 1);
    EXPECT_EQ(r.m->balls_taken(), 1);
    r.m->advance_to(5000000);
    EXPECT_EQ(r.m->digital_read(4), 1);
}

TEST(Collision, TheRobotStopsAtAWall) {
    Rig r(R"(, "walls": [{"from": [150, 0], "to": [150, 300]}])");
    r.send(2, 30, 200);
    r.m->advance_to(8000000);
    EXPECT_EQ(r.m->collisions(), 1);
    EXPECT_LE(r.m->pose().x, 150 - 12 + 0.01);
    EXPECT_GT(r.m->pose().x, 150 - 12 - 1);
}

TEST(Peer, SeesBallAndConeInItsFieldOfView) {
    Rig r(R"(, "balls": [{"x": 200, "y": 150}], "cones": [{"x": 250, "y": 260}],
              "peer": {"fov": 60})");
    EXPECT_EQ(r.m->peer_view(), '1');
    r.send(3, 30, 30);
    r.m->advance_to(2000000);
    EXPECT_EQ(r.m->peer_view(), '4');
    r.send(3, 30, 15);
    r.m->advance_to(4000000);
    EXPECT_EQ(r.m->peer_view(), '3');
    r.send(3, 30, 90);
    r.m->advance_to(6000000);
    EXPECT_EQ(r.m->peer_view(), '2');
}

// Until when nothing the program can see changes while it writes nothing:
// the next scripted event, an answer on its way, a ranging's end, and now
// while a loose ball may roll into the intake.
TEST(Still, UntilTheNextChangeTheProgramCanSee) {
    {
        SCOPED_TRACE("nothing due");
        Rig r;
        EXPECT_EQ(r.m->still_until_us(), INT64_MAX);
    }
    {
        SCOPED_TRACE("a scripted switch at 1.5 s");
        Rig r(R"(, "events": [{"at": 1.5, "what": "switch", "pin": 6, "level": 0}])");
        EXPECT_EQ(r.m->still_until_us(), 1500000);
    }
    {
        SCOPED_TRACE("an answer 30 ms after its query");
        Rig r(R"(, "controller": {"answer_ms": 30})");
        r.send(10, 0, 0);
        EXPECT_EQ(r.m->still_until_us(), 30000);
        r.m->advance_to(30000);
        EXPECT_TRUE(r.m->serial_arrived());
        EXPECT_EQ(r.m->still_until_us(), 30000); // until it is taken
        r.m->serial_take(256);
        EXPECT_EQ(r.m->still_until_us(), INT64_MAX);
    }
    {
        SCOPED_TRACE("a ranging of 66 ms");
        Rig r(R"(, "realism": "typical")");
        int fd = r.m->i2c_setup(112);
        r.m->advance_to(1000000);
        ASSERT_GT(r.m->still_until_us(), 1066000);
        ASSERT_EQ(r.m->i2c_write(fd, 0, 81), 0);
        EXPECT_EQ(r.m->still_until_us(), 1066000);
    }
    {
        SCOPED_TRACE("driving towards a loose ball, then with it in the intake");
        Rig r(R"(, "balls": [{"x": 150, "y": 150}])");
        EXPECT_EQ(r.m->still_until_us(), INT64_MAX); // standing still
        r.send(2, 20, 30);
        EXPECT_EQ(r.m->still_until_us(), 0);
        r.m->advance_to(2000000);
        ASSERT_EQ(r.m->balls_taken(), 1);
        EXPECT_EQ(r.m->still_until_us(), INT64_MAX);
    }
}

// A forecast answer is the one the query then brings: its bytes, faults and
// time, drawn ahead from the same stream, for every query and over many
// draws of a faulty line; none while the board restarts after the open.
TEST(Still, AForecastAnswerIsTheOneTheQueryBrings) {
    Rig r(R"(, "controller": {"garble": 0.2, "short_frame": 0.2, "wrong_code": 0.2,
             "late": 0.2, "drop": 0.2, "answer_every": 2})");
    int told = 0;
    for (int round = 0; round < 60; round++) {
        int code = 10 + round % 3;
        std::vector<uint8_t> ahead;
        int64_t at = -1;
        ASSERT_TRUE(r.m->forecast_answer(code, ahead, at));
        r.send(code, 0, 0);
        r.m->advance_to(std::max(at, r.m->now()));
        std::vector<uint8_t> came = r.m->serial_take(256);
        EXPECT_EQ(came, ahead) << "round " << round;
        told += !ahead.empty();
        r.m->advance_to(r.m->now() + 200000);
        EXPECT_TRUE(r.m->serial_take(256).empty()) << "round " << round;
    }
    EXPECT_GT(told, 5);
    EXPECT_LT(told, 55);
    Rig restarting(R"(, "controller": {"restart_on_open_s": 1})");
    std::vector<uint8_t> ahead;
    int64_t at;
    EXPECT_FALSE(restarting.m->forecast_answer(10, ahead, at));
    EXPECT_FALSE(restarting.m->forecast_answer(2, ahead, at)); // no query
}
