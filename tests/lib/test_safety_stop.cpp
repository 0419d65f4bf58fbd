#include "arduino.h"
#include "fake_devices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The child opens the link, arms the stop and is killed by `sig`; the
// bytes it writes to the serial line are mirrored into a pipe.
static void expect_stop_then_death(int sig) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        fake_reset();
        fake_serial_mirror_fd(pipefd[1]);
        fake_capture_begin();
        arduino_open();
        arduino_stop_on_signal();
        kill(getpid(), sig);
        _exit(0); // not reached when the signal ends the process
    }
    close(pipefd[1]);
    std::vector<uint8_t> got;
    uint8_t buf[64];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(got, fake_frame(1, 0, 0)) << "signal " << sig;
}

TEST(SafetyStop, StopIsSentBeforeTheSignalEndsTheProgram) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        expect_stop_then_death(sig);
}
