#include "world.h"

#include <gtest/gtest.h>

static const char *kRobot = R"("robot": {"x": 100, "y": 100})";

struct BadWorld {
    std::string text, field, why;
};

TEST(World, NamesTheFieldItCannotUse) {
    const std::string r = kRobot;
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

TEST(World, DefaultsGiveTheRobotItsFourRangers) {
    sim::World w = sim::world_parse("{" + std::string(kRobot) + "}", "w.json");
    ASSERT_EQ(w.rangers.size(), 4u);
    EXPECT_EQ(w.rangers[0].address, 112);
    EXPECT_EQ(w.rangers[3].address, 115);
    EXPECT_EQ(w.controller.device, "/dev/ttyACM0");
    EXPECT_EQ(w.controller.baud, 115200);
    EXPECT_TRUE(w.walled);
}
