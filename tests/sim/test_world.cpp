/*
 * Feeds world files as text to sim::world_parse and checks both what it refuses and what it takes.
 * The refusals are tables of BadWorld run through check_refused, which wants a WorldError naming
 * the right field and reason. Other tests load worlds that sit exactly on the limits, or that
 * leave nearly everything out, and read the resulting World. A changed limit or message in the
 * parser therefore usually needs a change in a table here, and perhaps in the test of the range
 * ends.
 */
#include "world.h"

#include <gtest/gtest.h>

// The least a world must hold, written as one member without the outer braces, so that a case can
// put "{" before it and further members after it.
static const char *kRobot = R"("robot": {"x": 100, "y": 100})";

// One world to be refused. The field must match the error's path exactly, while why need only
// occur somewhere in its reason.
struct BadWorld {
    std::string text, field, why;
};

// Takes the table by reference so that its length N is deduced. A world that loads is recorded as
// a failure and the loop goes on, but an exception of another type leaves the loop and ends the
// test with the remaining cases unchecked.
template <size_t N> void check_refused(const BadWorld (&cases)[N]) {
    for (const auto &c : cases) {
        try {
            sim::world_parse(c.text, "w.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const sim::WorldError &e) {
            EXPECT_EQ(e.field, c.field) << c.text;
            EXPECT_NE(std::string(e.why).find(c.why), std::string::npos)
                << c.text << " -> " << e.what();
        }
    }
}

TEST(World, NamesTheFieldItCannotUse) {
    const std::string r = kRobot;
    // Paths join members with dots and count list items from 0, so the second entry of the peer's
    // script is peer.script[1]. A fault of the whole text, such as a list where the object should
    // be, has an empty path. A missing member is named by the path it would have had, as with
    // robot.y. The robot at x 1000 gives no field size, so that case rests on the default width.
    const BadWorld cases[] = {
        {"{", "", "not valid JSON"},
        {"[]", "", "expected an object"},
        {"{}", "robot", "missing"},
        {R"({"robot": {"x": 100}})", "robot.y", "missing"},
        {R"({"robot": {"x": 100, "y": 100, "heading": "east"}})", "robot.heading",
         "expected a number"},
        {"{" + r + R"(, "speed": 3})", "speed", "unknown field"},
        {"{" + r + R"(, "field": {"width": -4}})", "field.width", "must be greater than 0"},
        {"{" + r + R"(, "walls": [{"from": [0, 0], "to": [0]}]})", "walls[0].to",
         "expected [x, y]"},
        {"{" + r + R"(, "cards": [{"x": 1, "y": 1, "digit": 12}]})", "cards[0].digit",
         "must lie between -1 and 9"},
        {"{" + r + R"(, "events": [{"at": 1, "what": "flood"}]})", "events[0].what",
         "'flood' is not one of"},
        {"{" + r + R"(, "events": [{"at": 1, "what": "ranger", "address": 99}]})",
         "events[0].address", "no ranger at that address"},
        {"{" + r + R"(, "expect": [{"type": "exit"}]})", "expect[0].status",
         "needs status or signal"},
        {"{" + r + R"(, "peer": {"script": [{"at": 2, "send": "1"}, {"at": 1, "send": "2"}]}})",
         "peer.script[1].at", "time order"},
        {R"({"robot": {"x": 1000, "y": 100}})", "robot.x", "inside the field"},
        {"{" + r + R"(, "peer": {"address": "localhost"}})", "peer.address", "IPv4 address"},
        {"{" + r + R"(, "until": 1e9})", "until", "at most"},
        {"{" + r + R"(, "peer": {"period": 0.00001}})", "peer.period", "at least 0.001"},
    };
    check_refused(cases);
}

// Ranges whose ends are the wrong way round hold nothing, a key given twice
// leaves one of the two unread, and a pattern RE2 cannot run (look-around,
// back-references) would fail in the run: each is refused at load.
TEST(World, RefusesInvertedRangesTwiceGivenKeysAndForeignPatterns) {
    const std::string r = kRobot;
    // The w in R"w( is needed: a pattern such as "Arduino(?= opened)" contains a bracket followed
    // by a quote, which would end a plain raw string. For an inverted range the lower end is the
    // one named: min 3 with max 2 blames min. In the case with the empty list, expect[2] is still
    // the path of the repeated key, so the list is counted, and the repeated key is what gets
    // reported.
    const BadWorld cases[] = {
        {"{" + r + R"w(, "expect": [{"type": "printed", "line": "x", "min": 3, "max": 2}]})w",
         "expect[0].min", "lies above max"},
        {"{" + r +
             R"w(, "expect": [{"type": "commands", "command": "stop", "after": 5, "before": 4}]})w",
         "expect[0].after", "lies above before"},
        {"{" + r +
             R"w(, "expect": [{"type": "commands", "command": "rotate", "value2_abs_min": 90, "value2_abs_max": 45}]})w",
         "expect[0].value2_abs_min", "lies above value2_abs_max"},
        {"{" + r +
             R"w(, "expect": [{"type": "traced", "ev": "peer", "match": "", "after": 2, "before": 1}]})w",
         "expect[0].after", "lies above before"},
        {"{" + r + R"w(, "expect": [{"type": "place", "near": [1, 1], "after": 9, "before": 1}]})w",
         "expect[0].after", "lies above before"},
        {R"w({"robot": {"x": 100, "y": 100, "rangers": [{"address": 112, "mount": [0, 0], "range": 50, "min_range": 60}]}})w",
         "robot.rangers[0].min_range", "lies above range"},
        {"{" + r + R"w(, "until": 5, "until": 6})w", "until", "given twice"},
        {R"w({"robot": {"x": 100, "y": 100, "x": 50}})w", "robot.x", "given twice"},
        {"{" + r +
             R"w(, "walls": [{"from": [0, 0], "to": [1, 1]}, {"from": [0, 0], "from": [2, 2], "to": [1, 1]}]})w",
         "walls[1].from", "given twice"},
        {"{" + r +
             R"w(, "expect": [{"type": "exit", "status": 0}, [], {"type": "exit", "type": "exit"}]})w",
         "expect[2].type", "given twice"},
        {"{" + r + R"w(, "expect": [{"type": "printed", "match": "Arduino(?= opened)"}]})w",
         "expect[0].match", "not a regular expression robot-sim takes"},
        {"{" + r + R"w(, "expect": [{"type": "traced", "ev": "out", "match": "(a)\\1"}]})w",
         "expect[0].match", "not a regular expression robot-sim takes"},
        {"{" + r + R"w(, "expect": [{"type": "printed", "match": "(unclosed"}]})w",
         "expect[0].match", "missing )"},
    };
    check_refused(cases);
}

// The same names in different objects, ends that meet, and patterns RE2
// takes all load.
TEST(World, EqualEndsAndKeysOfDifferentObjectsLoad) {
    const std::string r = kRobot;
    // Each wall has its own from and to, which are no repeats because they belong to different
    // objects. The ranges 2 to 2 and 1 to 1 each hold one value and so are not inverted.
    sim::World w = sim::world_parse(
        "{" + r +
            R"w(, "walls": [{"from": [0, 0], "to": [1, 1]}, {"from": [0, 0], "to": [2, 2]}],
               "expect": [{"type": "printed", "match": "^(a|b)*$", "min": 2, "max": 2,
                           "after": 1, "before": 1},
                          {"type": "traced", "ev": "out", "match": "\"text\":\"[^\"]*\\d"}]})w",
        "w.json");
    // Asserted, not just expected, because the next line indexes both entries.
    ASSERT_EQ(w.expect.size(), 2u);
    EXPECT_TRUE(w.expect[0].re && w.expect[1].re);
    EXPECT_EQ(w.walls.size(), 2u);
}

// Numbers a world could hold that would overflow what is made of them: each
// is refused with its range named.
TEST(World, EveryNumberHasARange) {
    const std::string r = kRobot;
    // Several numbers would look harmless once cut to 32 bits: 4294967296 becomes 0, a proper
    // switch level, 4294967297 becomes 1, a proper seed, and 18446744073709551615 becomes -1, a
    // digit that is allowed. The range must therefore be checked before any narrowing. 1e999 is
    // beyond a double, so it fails as JSON and no field is named.
    const BadWorld cases[] = {
        {"{" + r + R"(, "until": 1e999})", "", "not valid JSON"},
        {"{" + r + R"(, "field": {"width": 1e12}})", "field.width",
         "must be greater than 0 and at most 10000"},
        {"{" + r + R"(, "boxes": [{"x": 3e9, "y": 10}]})", "boxes[0].x",
         "must lie between -20000 and 20000"},
        {"{" + r + R"(, "walls": [{"from": [1e300, 0], "to": [0, 0]}]})", "walls[0].from",
         "x and y must lie between -20000 and 20000"},
        {"{" + r + R"(, "epoch": 9223372036854775807})", "epoch",
         "must lie between 0 and 253402300799"},
        {"{" + r + R"(, "events": [{"at": 1e300, "what": "ball_out"}]})", "events[0].at",
         "must lie between 0 and 10000000"},
        {"{" + r + R"(, "peer": {"hangup_at": 1e300}})", "peer.hangup_at",
         "must lie between 0 and 10000000"},
        {"{" + r + R"(, "controller": {"answer_ms": 1e300}})", "controller.answer_ms",
         "must lie between 0 and 10000000000"},
        {"{" + r + R"(, "events": [{"at": 1, "what": "battery", "volts": 400}]})",
         "events[0].volts", "must lie between 0 and 327"},
        {R"({"robot": {"x": 100, "y": 100, "heading": 1e300}})", "robot.heading",
         "must lie between -360 and 360"},
        {R"({"robot": {"x": 100, "y": 100, "switches": {"6": 4294967296}}})", "robot.switches.6",
         "expected the level 0 or 1"},
        {R"({"robot": {"x": 100, "y": 100, "switches": {"6": 18446744073709551615}}})",
         "robot.switches.6", "expected the level 0 or 1"},
        {"{" + r + R"(, "cards": [{"x": 1, "y": 1, "digit": 18446744073709551615}]})",
         "cards[0].digit", "must lie between -1 and 9"},
        {"{" + r + R"(, "seed": 4294967297})", "seed", "must lie between 0 and 2147483647"},
    };
    check_refused(cases);
}

// The limits belong to their ranges, so the values named in the refusals above load when met
// exactly. The boxes also show that a box, unlike the robot, may lie outside the field.
TEST(World, NumbersAtTheEndsOfTheirRangesLoad) {
    sim::World w = sim::world_parse(
        R"({"field": {"width": 10000, "height": 10000}, "epoch": 253402300799,
            "until": 10000000, "robot": {"x": 100, "y": 100, "heading": -360,
            "switches": {"6": 0}}, "boxes": [{"x": -20000, "y": 20000}],
            "cards": [{"x": 50, "y": 50, "digit": 9}],
            "events": [{"at": 10000000, "what": "ball_out"}]})",
        "w.json");
    EXPECT_EQ(w.epoch, 253402300799LL);
    // Ten million is exact in a double, so plain equality will do.
    EXPECT_EQ(w.until, 1e7);
    // The key "6" is text in the JSON and a number in the map; at() throws if it was not stored.
    EXPECT_EQ(w.switches.at(6), 0);
    EXPECT_EQ(w.cards[0].digit, 9);
    EXPECT_EQ(w.boxes[0].centre.x, -20000);
}

// With only the robot's position given, the rest comes from defaults. The size is asserted first
// because rangers[3] is read below. Cases elsewhere that give no rangers rely on these, such as
// the event refused for address 99.
TEST(World, DefaultsGiveTheRobotItsFourRangers) {
    sim::World w = sim::world_parse("{" + std::string(kRobot) + "}", "w.json");
    ASSERT_EQ(w.rangers.size(), 4u);
    EXPECT_EQ(w.rangers[0].address, 112);
    EXPECT_EQ(w.rangers[3].address, 115);
    EXPECT_EQ(w.controller.device, "/dev/ttyACM0");
    EXPECT_EQ(w.controller.baud, 115200);
    EXPECT_TRUE(w.walled);
}
