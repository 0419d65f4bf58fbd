#include "arduino.h"
#include "fake_devices.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The child opens the link (with `sig` ignored first when `ignored`), arms
// the stop, sets up the line with `line` and then does `die`; the bytes it
// writes to the serial line are mirrored into a pipe. Returns them, with
// the child's wait status.
static std::vector<uint8_t> run_child(int sig, bool ignored, void (*die)(int), int *status,
                                      void (*line)() = nullptr) {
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
        if (line)
            line();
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

// The signal reaches a thread of the program's libraries while the main
// thread drives on, sending a straight run every millisecond (of the fake
// clock; as many as the line's buffer holds without growing).
static void die_on_worker(int sig) {
    std::thread([sig] {
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
        for (;;)
            pause();
    }).detach();
    for (int i = 0; i < 100000; i++) {
        arduino_send(command_data_t{CMD_STRAIGHT, 30, 100});
        usleep(1000);
    }
    for (;;)
        pause();
}

// `rounds` times the stop and the status query after it.
static std::vector<uint8_t> stop_rounds(int rounds) {
    std::vector<uint8_t> round = fake_frame(1, 0, 0), status = fake_frame(10, 0, 0), out;
    round.insert(round.end(), status.begin(), status.end());
    for (int i = 0; i < rounds; i++)
        out.insert(out.end(), round.begin(), round.end());
    return out;
}

// No controller on the line: the stop goes out in every round.
static void expect_stop_then_death(int sig, void (*die)(int), const char *how) {
    int status = 0;
    std::vector<uint8_t> got = run_child(sig, false, die, &status);
    EXPECT_TRUE(WIFSIGNALED(status)) << how << " " << strsignal(sig);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig) << how;
    }
    EXPECT_EQ(got, stop_rounds(ARDUINO_STOP_ROUNDS)) << how << " " << strsignal(sig);
}

// A controller that takes the stop ends the rounds at its first report; one
// that reports the motion on (a lost stop, a garbled or misfitting answer)
// gets the stop again, up to ARDUINO_STOP_ROUNDS times.
TEST(SafetyStop, StopIsSentAgainUntilTheControllerReportsNoMotion) {
    struct {
        const char *what;
        void (*line)();
        int rounds;
    } cases[] = {
        {"stops at once", [] { fake_controller_on(); }, 1},
        {"reports mode 4's code 5",
         [] { fake_controller_on(), fake_controller_script_status({5}); }, 1},
        {"drives on twice",
         [] {
             fake_controller_on(), fake_controller_script_status({2, 3});
         },
         3},
        {"answers the status query's own code",
         [] {
             fake_controller_on(), fake_controller_script_status({10, 10, 0});
         },
         4},
        {"never stops",
         [] {
             fake_controller_on(), fake_controller_script_status({2, 2, 2, 2, 2, 2, 2});
         },
         ARDUINO_STOP_ROUNDS},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::vector<uint8_t> got = run_child(SIGTERM, false, die_by_kill, &status, c.line);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.what;
        EXPECT_EQ(got, stop_rounds(c.rounds)) << c.what;
    }
}

TEST(SafetyStop, StopIsSentBeforeTheSignalEndsTheProgram) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        expect_stop_then_death(sig, die_by_kill, "kill");
}

// Wherever the signal lands, the stop is the last the line gets: the main
// thread is the one that sends it, so no command of its own follows.
TEST(SafetyStop, SignalToAnotherThreadStopsTheMainThread) {
    const std::vector<uint8_t> drive = fake_frame(CMD_STRAIGHT, 30, 100);
    const std::vector<uint8_t> stop = stop_rounds(ARDUINO_STOP_ROUNDS);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        int status = 0;
        std::vector<uint8_t> got = run_child(sig, false, die_on_worker, &status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
        ASSERT_GE(got.size(), stop.size()) << strsignal(sig);
        size_t head = got.size() - stop.size();
        EXPECT_TRUE(std::equal(stop.begin(), stop.end(), got.begin() + head)) << strsignal(sig);
        // Before the stop: straight runs, the last one perhaps cut short.
        for (size_t i = 0; i < head; i++)
            ASSERT_EQ(got[i], drive[i % drive.size()]) << strsignal(sig) << " byte " << i;
    }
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
