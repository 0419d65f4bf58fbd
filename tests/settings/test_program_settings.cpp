// The robot's builds of the programs with settings in their environment: a
// bad value ends the program with -1 and one line naming the setting
// before any device is opened; good values are the ones it uses.
#include "settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct program_result {
    int status = -1;
    std::string out, err;
};

static std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `program` with the ROBOT_ settings of the environment replaced by
// `env`, its output in files; a run that hangs is ended after 20 s.
static program_result run(const char *program,
                          const std::vector<std::pair<std::string, std::string>> &env) {
    char out_path[] = "/tmp/robot-settings-out-XXXXXX",
         err_path[] = "/tmp/robot-settings-err-XXXXXX";
    int out = mkstemp(out_path), err = mkstemp(err_path);
    program_result r;
    pid_t pid = fork();
    if (pid == 0) {
        for (const char *name : {"ROBOT_SERIAL_DEVICE", "ROBOT_I2C_BUS", "ROBOT_GPIO_CHIP",
                                 "ROBOT_CAMERA", "ROBOT_BIND_ADDRESS", "ROBOT_PEER_ADDRESS",
                                 "ROBOT_UPLOAD_ACCOUNT", "ROBOT_UPLOAD_HOST"})
            unsetenv(name);
        for (const auto &e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        dup2(out, 1);
        dup2(err, 2);
        alarm(20);
        execl(program, program, (char *)NULL);
        _exit(127);
    }
    int status;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = status;
    close(out);
    close(err);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    unlink(out_path);
    unlink(err_path);
    return r;
}

// A terminal that stands in for the controller's serial device: opening
// it works, so a program that opened its devices before checking its
// settings would say "Arduino opened".
class SettingsPrograms : public ::testing::Test {
  protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        serial = ptsname(master);
    }
    void TearDown() override {
        close(master);
    }
    int master = -1;
    std::string serial;
};

TEST_F(SettingsPrograms, ABadValueEndsTheProgramBeforeAnyDevice) {
    struct {
        const char *program, *name, *value;
    } cases[] = {
        {ROBOT_PATROL, "ROBOT_I2C_BUS", "/dev/../i2c-1"},
        {ROBOT_ROAM, "ROBOT_GPIO_CHIP", "/dev/gpiochip0"},
        {ROBOT_FETCH_MISSION, "ROBOT_BIND_ADDRESS", "192.168.1.300"},
        {ROBOT_SIGNAL_DRIVE, "ROBOT_PEER_ADDRESS", "0.0.0.0"},
        {ROBOT_DIGIT_TOUR, "ROBOT_CAMERA", "videotestsrc ! autovideosink"},
        {ROBOT_PATROL, "ROBOT_UPLOAD_HOST", "-oProxyCommand=sh"}, // one it does not use
        {ROBOT_DIGIT_TOUR, "ROBOT_SERIAL_DEVICE", "ttyACM0"},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<std::string, std::string>> env = {{"ROBOT_SERIAL_DEVICE", serial},
                                                                {c.name, c.value}};
        program_result r = run(c.program, env);
        std::string line = std::string(c.name) + " '" + c.value +
                           "' is refused: " + settings_refused(c.name, c.value) + "\n";
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255)
            << c.program << " " << c.name << ": status " << r.status;
        EXPECT_EQ(r.out, "") << c.program << " " << c.name;
        EXPECT_EQ(r.err, line) << c.program;
    }
}

TEST_F(SettingsPrograms, TheGivenSerialDeviceAndGpioChipAreTheOnesOpened) {
    program_result r = run(
        ROBOT_PATROL, {{"ROBOT_SERIAL_DEVICE", serial}, {"ROBOT_GPIO_CHIP", "robot-no-such-chip"}});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << r.status;
    EXPECT_NE(r.out.find("Arduino opened\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed to open GPIO\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "GPIO chip /dev/robot-no-such-chip: No such file or directory\n");
}

TEST_F(SettingsPrograms, NoChipWithAKnownLabelIsOneLine) {
    if (access("/dev/gpiochip0", F_OK) == 0)
        GTEST_SKIP() << "this machine has GPIO chips";
    program_result r = run(ROBOT_PATROL, {{"ROBOT_SERIAL_DEVICE", serial}});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << r.status;
    EXPECT_NE(r.out.find("failed to open GPIO\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "no GPIO chip labelled pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 "
                     "among /dev/gpiochip*\n");
}
