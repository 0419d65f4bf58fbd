#include "arduino.h"
#include "fake_devices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The child opens the link (with `sig` ignored first when `ignored`), arms
// the stop and then does `die`; the bytes it writes to the serial line are
// mirrored into a pipe. Returns them, with the child's wait status.
static std::vector<uint8_t> run_child(int sig, bool ignored, void (*die)(int), int *status) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        // No core files from the crash signals of this test.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(sig, ignored ? SIG_IGN : SIG_DFL);
        fake_reset();
        fake_serial_mirror_fd(pipefd[1]);
        fake_capture_begin();
        arduino_open();
        arduino_stop_on_signal();
        die(sig);
        _exit(0); // reached when the signal does not end the process
    }
    close(pipefd[1]);
    std::vector<uint8_t> got;
    uint8_t buf[64];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    close(pipefd[0]);
    waitpid(pid, status, 0);
    return got;
}

static void die_by_kill(int sig) {
    kill(getpid(), sig);
}

// A store to a page that allows no access: a real fault.
static void die_by_fault(int) {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *(volatile int *)page = 1;
}

static void die_by_abort(int) {
    abort();
}

static void expect_stop_then_death(int sig, void (*die)(int), const char *how) {
    int status = 0;
    std::vector<uint8_t> got = run_child(sig, false, die, &status);
    EXPECT_TRUE(WIFSIGNALED(status)) << how << " " << strsignal(sig);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig) << how;
    }
    EXPECT_EQ(got, fake_frame(1, 0, 0)) << how << " " << strsignal(sig);
}

TEST(SafetyStop, StopIsSentBeforeTheSignalEndsTheProgram) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        expect_stop_then_death(sig, die_by_kill, "kill");
}

// The handler ends the process with the signal's own default action, also
// when the fault or the abort comes from the program itself.
TEST(SafetyStop, StopIsSentBeforeACrashEndsTheProgram) {
    expect_stop_then_death(SIGSEGV, die_by_fault, "fault");
    expect_stop_then_death(SIGABRT, die_by_abort, "abort");
}

// Started as nohup or a background job starts it, the program keeps the
// ignore: the signal neither ends it nor sends a stop.
TEST(SafetyStop, InheritedIgnoreIsKept) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        int status = 0;
        std::vector<uint8_t> got = run_child(sig, true, die_by_kill, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(sig);
        EXPECT_TRUE(got.empty()) << strsignal(sig);
    }
}
