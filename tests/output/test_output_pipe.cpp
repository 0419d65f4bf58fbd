// digit_tour as the robot runs it under systemd: the robot build (linux
// backend) with its controller on a pseudo terminal played by this test,
// standard output on a pipe. The controller reports the first quarter turn
// as under way until SIGTERM ends the program; by then every line it
// printed must be in the pipe, and the stop on the line.
#include "arduino.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct controller {
    int master;
    std::vector<uint8_t> pending;
    std::vector<command_data_t> frames; // every frame the program sent

    // Takes what has arrived; answers each status query with "turning".
    // Returns false once the line is gone (the program has ended).
    bool serve(int timeout_ms) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return true;
        uint8_t buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending.insert(pending.end(), buf, buf + n);
        while (!pending.empty()) {
            if (!(pending[0] & 0x80)) {
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < 7)
                break;
            serial_data_t frame;
            std::copy(pending.begin(), pending.begin() + 7, frame.data);
            pending.erase(pending.begin(), pending.begin() + 7);
            command_data_t m = arduino_decode2(arduino_decode1(frame));
            frames.push_back(m);
            if (m.command == CMD_GET_RUNMODE) {
                command_data_t turning = {CMD_ROTATE, 45, 10};
                serial_data_t answer = arduino_encode1(arduino_encode2(turning));
                if (write(master, answer.data, 7) != 7)
                    return false;
            }
        }
        return true;
    }
    int queries() const {
        int n = 0;
        for (const auto &m : frames)
            n += m.command == CMD_GET_RUNMODE;
        return n;
    }
};

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    return text;
}

} // namespace

TEST(OutputPipe, EveryLinePrintedBeforeSigtermIsInThePipe) {
    int master = -1, slave = -1;
    char tty[128];
    ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
    char dir[] = "/tmp/robot-output-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(mkdir((std::string(dir) + "/img").c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        close(master);
        if (chdir(dir) != 0)
            _exit(126);
        setenv("LD_PRELOAD", ROBOT_TTY_REDIRECT, 1);
        setenv("ROBOT_TEST_TTY", tty, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // OpenCV flushes standard output before each warning it logs, which
        // would hide a buffered output.
        setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
        execl(ROBOT_DIGIT_TOUR, "digit_tour", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    close(slave);

    controller c{master, {}, {}};
    // A bound for a broken program only: the first turn's query comes
    // within a second of the start.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool sent = false;
    size_t frames_at_signal = 0;
    int status = 0;
    for (;;) {
        c.serve(20);
        if (!sent && c.queries() >= 3) {
            frames_at_signal = c.frames.size();
            kill(pid, SIGTERM);
            sent = true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What it wrote before it ended, up to the hang-up of the line.
            for (int i = 0; i < 50 && c.serve(20); i++) {
            }
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "digit_tour never asked for the status three times";
        }
    }
    std::string printed = read_all(out[0]);
    close(out[0]);
    close(master);
    rmdir((std::string(dir) + "/img").c_str());
    rmdir(dir);

    ASSERT_TRUE(sent);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(printed, "Arduino opened\n"
                       "Start number_detect \n"
                       "width_min = 48, width_max = 108, height_min = 85, height_max = 192\n");
    // The turn, the queries, and the stop that SIGTERM sent: this controller
    // reports the turn on and on, so every round of the stop sends it again.
    ASSERT_GT(c.frames.size(), frames_at_signal);
    EXPECT_EQ(c.frames.front().command, CMD_ROTATE);
    int stops = 0;
    for (size_t i = frames_at_signal; i < c.frames.size(); i++)
        stops += c.frames[i].command == CMD_STOP;
    EXPECT_EQ(stops, ARDUINO_STOP_ROUNDS);
    EXPECT_EQ(c.frames.back().command, CMD_GET_RUNMODE);
}
