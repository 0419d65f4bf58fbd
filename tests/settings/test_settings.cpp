// The settings' rules on the table of cases.txt (check_cases.cmake runs
// the same table through the configure step's judge of these rules), and
// their reading from the environment.
#include "settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdlib.h>
#include <string>

// Tests the settings at two levels. The rule tests hand a name and a value straight to
// settings_refused, which gives null for a good value and the reason text for a bad one. The
// environment tests set variables and go through settings_get and settings_check, which return 0
// or -1 and tell a refusal on stderr. This list serves both: the fixture clears these names around
// each of its tests, and the settings file must show each of them, so a new setting has to be
// added here too.
static const char *const settings_names[] = {
    "ROBOT_SERIAL_DEVICE",  "ROBOT_I2C_BUS",       "ROBOT_GPIO_CHIP",        "ROBOT_CAMERA",
    "ROBOT_BIND_ADDRESS",   "ROBOT_PEER_ADDRESS",  "ROBOT_UPLOAD_ACCOUNT",   "ROBOT_UPLOAD_HOST",
    "ROBOT_RECORD",         "ROBOT_RECORD_RUN_MB", "ROBOT_RECORD_FOLDER_MB", "ROBOT_USS_WAIT_MS",
    "ROBOT_ARDUINO_WAIT_MS"};

// Turns a backslash followed by n or t into the one character it stands for, so a table line can
// hold a value with a line break. The i++ steps past the character just put in. Any other
// backslash stays as it is, also one at the end of the value.
static std::string unescape(std::string v) {
    for (size_t i = 0; (i = v.find('\\', i)) != std::string::npos; i++)
        if (i + 1 < v.size() && (v[i + 1] == 'n' || v[i + 1] == 't'))
            v.replace(i, 2, v[i + 1] == 'n' ? "\n" : "\t");
    return v;
}

TEST(SettingsRules, JudgeEveryCaseOfTheTable) {
    std::ifstream cases(SETTINGS_CASES);
    ASSERT_TRUE(cases) << SETTINGS_CASES;
    std::string line;
    int read = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The first and the last bar split the line, so a value may hold bars itself: NAME|a|b|bad
        // gives the value a|b. Without any bar both searches give npos, and the check below stops
        // on that as it does on a single bar.
        size_t a = line.find('|'), b = line.rfind('|');
        ASSERT_NE(a, b) << line;
        std::string name = line.substr(0, a), verdict = line.substr(b + 1);
        std::string value = unescape(line.substr(a + 1, b - a - 1));
        // A misspelt verdict would otherwise count as "bad" in the comparison below.
        ASSERT_TRUE(verdict == "good" || verdict == "bad") << line;
        const char *reason = settings_refused(name.c_str(), value.c_str());
        EXPECT_EQ(reason == NULL, verdict == "good")
            << name << " '" << value << "': " << (reason ? reason : "accepted");
        read++;
    }
    // A table with no cases left in it must not pass.
    EXPECT_GT(read, 0);
}

TEST(SettingsRules, LengthBounds) {
    std::string label(63, 'a');
    // Three labels of 63 with their dots make 192 characters. Another 63 give 255, which is
    // refused; 61 give 253, which is accepted.
    std::string host = label + "." + label + "." + label + ".";
    EXPECT_NE(settings_refused("ROBOT_UPLOAD_HOST", (host + label).c_str()), nullptr);
    EXPECT_EQ(settings_refused("ROBOT_UPLOAD_HOST", (host + label.substr(0, 61)).c_str()), nullptr);
    // 993 spaces and the 7 letters of appsink make 1000 characters, still accepted; one more space
    // is refused.
    std::string pipeline = std::string(993, ' ') + "appsink";
    EXPECT_EQ(settings_refused("ROBOT_CAMERA", pipeline.c_str()), nullptr);
    EXPECT_NE(settings_refused("ROBOT_CAMERA", (" " + pipeline).c_str()), nullptr);
}

// A camera pipeline that would read, write or send anything but a
// camera's frames is refused with the element named.
TEST(SettingsRules, ACameraPipelineRefusalNamesTheElement) {
    const struct {
        const char *pipeline, *reason;
    } cases[] = {
        {"videotestsrc ! filesink location=/tmp/x ! appsink",
         "the element 'filesink' is not one that makes or converts a camera's frames"},
        {"filesrc location=/etc/shadow ! appsink",
         "the element 'filesrc' is not one that makes or converts a camera's frames"},
        {"videotestsrc ! udpsink host=127.0.0.1 ! appsink",
         "the element 'udpsink' is not one that makes or converts a camera's frames"},
        {"videotestsrc ! appsink ! videoconvert", "appsink is the pipeline's last element"},
        {"videotestsrc ! videoconvert", "a pipeline ends in appsink"},
        {"videotestsrc pattern ! appsink", "'pattern' after 'videotestsrc' is no property"},
        {"videotestsrc ! video/x-raw,format=\"BGR\" ! appsink", "a pipeline holds no quotes"},
    };
    for (const auto &c : cases) {
        const char *reason = settings_refused("ROBOT_CAMERA", c.pipeline);
        ASSERT_NE(reason, nullptr) << c.pipeline;
        // rfind from position 0 asks whether the reason starts with this text; more may follow it.
        EXPECT_EQ(std::string(reason).rfind(c.reason, 0), 0u) << c.pipeline << ": " << reason;
    }
}

TEST(SettingsRules, AnUnknownNameIsRefused) {
    EXPECT_STREQ(settings_refused("ROBOT_SPEED", "1"), "there is no such setting");
}

TEST(SettingsRules, TheSettingsFileShowsEverySettingWithAGoodValue) {
    // Every line of /etc/default/robot as the build makes it, uncommented,
    // is a value the programs take.
    std::ifstream file(SETTINGS_DEFAULT_FILE);
    ASSERT_TRUE(file) << SETTINGS_DEFAULT_FILE;
    std::set<std::string> shown;
    std::string line;
    while (std::getline(file, line)) {
        size_t eq = line.find('=');
        // Only settings commented out with no space after the # count; other lines are skipped.
        if (line.rfind("#ROBOT_", 0) != 0 || eq == std::string::npos)
            continue;
        // The name ends at the first '=', so a pipeline's own width=320 stays in the value.
        std::string name = line.substr(1, eq - 1), value = line.substr(eq + 1);
        // The size check comes first: front() needs a character, and a lone quote would be both
        // front and back.
        ASSERT_TRUE(value.size() >= 2 && value.front() == '"' && value.back() == '"') << line;
        value = value.substr(1, value.size() - 2);
        EXPECT_EQ(settings_refused(name.c_str(), value.c_str()), nullptr) << line;
        shown.insert(name);
    }
    for (const char *name : settings_names)
        EXPECT_EQ(shown.count(name), 1u) << name;
}

// Clears the settings before each test, so the caller's environment has no say, and after it, so
// no value reaches a later test of the same process.
class SettingsEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : settings_names)
            unsetenv(name);
    }
    void TearDown() override {
        SetUp();
    }
};

TEST_F(SettingsEnvironment, UnsetGivesTheBuiltInValue) {
    static const char builtin[] = "/dev/i2c-1";
    const char *value = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settings_get("ROBOT_I2C_BUS", builtin, &value), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Compares the pointers, not the text: the caller gets back the very string it passed in.
    EXPECT_EQ(value, builtin);
}

TEST_F(SettingsEnvironment, AGoodValueTakesThePlaceOfTheBuiltInOne) {
    setenv("ROBOT_I2C_BUS", "/dev/i2c-22", 1);
    setenv("ROBOT_GPIO_CHIP", "", 1); // empty: the chip is found by its label
    const char *bus = nullptr, *chip = nullptr;
    EXPECT_EQ(settings_get("ROBOT_I2C_BUS", "/dev/i2c-1", &bus), 0);
    EXPECT_EQ(settings_get("ROBOT_GPIO_CHIP", "gpiochip4", &chip), 0);
    EXPECT_STREQ(bus, "/dev/i2c-22");
    // Set but empty is a value of its own and does not fall back to gpiochip4.
    EXPECT_STREQ(chip, "");
}

TEST_F(SettingsEnvironment, ABadValueIsOneLineNamingItAndLeavesTheValue) {
    struct {
        const char *name, *value, *line;
    } cases[] = {
        {"ROBOT_I2C_BUS", "/tmp/i2c",
         "ROBOT_I2C_BUS '/tmp/i2c' is refused: it is no device path under /dev\n"},
        {"ROBOT_UPLOAD_ACCOUNT", "robot\nx",
         "ROBOT_UPLOAD_ACCOUNT 'robot?x' is refused: only letters, digits, '.', '_' and '-' are "
         "allowed\n"},
        {"ROBOT_PEER_ADDRESS", "0.0.0.0",
         "ROBOT_PEER_ADDRESS '0.0.0.0' is refused: it is no peer's address (leave it empty to "
         "accept "
         "any peer)\n"},
    };
    // Earlier bad values stay set while later ones are read, so each expected line also shows that
    // settings_get judges just the name it is asked for. The line break in the account comes out
    // as '?', which keeps the message on one line.
    for (const auto &c : cases) {
        setenv(c.name, c.value, 1);
        const char *value = "untouched";
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(settings_get(c.name, "builtin", &value), -1) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_STREQ(value, "untouched");
    }
}

TEST_F(SettingsEnvironment, CheckPassesWithNothingOrGoodValuesGiven) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settings_check(), 0);
    setenv("ROBOT_CAMERA", "videotestsrc ! videoconvert ! appsink", 1);
    setenv("ROBOT_PEER_ADDRESS", "", 1);
    setenv("ROBOT_BIND_ADDRESS", "192.168.10.21", 1);
    EXPECT_EQ(settings_check(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsEnvironment, CheckStopsAtTheFirstBadValueWithOneLine) {
    setenv("ROBOT_SERIAL_DEVICE", "/dev/ttyUSB0", 1);
    setenv("ROBOT_CAMERA", "100", 1);
    setenv("ROBOT_UPLOAD_HOST", "-F", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settings_check(), -1);
    // The whole output is compared: the good serial device gives no line, and nothing is said of
    // ROBOT_UPLOAD_HOST after the camera is refused.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ROBOT_CAMERA '100' is refused: a camera index is 0 to 99\n");
}
