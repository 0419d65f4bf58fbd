// robot-sim replay: runs a program against a recording of the robot. The
// program's recorder (platform/record) answers every call at its device
// seam from the file in the recorded order and checks each against it;
// robot-sim sets it going, keeps its output and tells its verdict.
#include "replay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

static const char kReplayUsage[] =
    "usage: robot-sim replay FILE [--until SECONDS] [--out DIR] [--watchdog SECONDS]\n"
    "                 [--robot-build LIB] -- PROGRAM [ARGS...]\n";

struct ReplayOptions {
    std::string file, out = "robot-sim-replay", robot_build;
    double until = -1, watchdog = 120;
    std::vector<std::string> argv;
};

static bool replay_number(const char *text, double &out) {
    char *end = nullptr;
    out = strtod(text, &end);
    return end != text && *end == '\0' && out > 0 && out < 1e7;
}

// 0, or the exit status for a command line it cannot use.
static int replay_parse(int argc, char **argv, ReplayOptions &o) {
    int i = 0;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        bool has_value = i + 1 < argc;
        double d;
        if ((a == "--until" || a == "--watchdog") && has_value) {
            if (!replay_number(argv[++i], d)) {
                fprintf(stderr, "robot-sim replay: %s wants seconds greater than 0, not '%s'\n",
                        a.c_str(), argv[i]);
                return 2;
            }
            (a == "--until" ? o.until : o.watchdog) = d;
        } else if (a == "--out" && has_value) {
            o.out = argv[++i];
        } else if (a == "--robot-build" && has_value) {
            o.robot_build = argv[++i];
        } else if (a[0] != '-' && o.file.empty()) {
            o.file = a;
        } else {
            fprintf(stderr, "robot-sim replay: unknown option or missing value '%s'\n%s", a.c_str(),
                    kReplayUsage);
            return 2;
        }
    }
    for (; i < argc; i++)
        o.argv.push_back(argv[i]);
    if (o.file.empty() || o.argv.empty()) {
        fputs(kReplayUsage, stderr);
        return 2;
    }
    if (access(o.file.c_str(), R_OK) != 0) {
        fprintf(stderr, "robot-sim replay: cannot read %s: %s\n", o.file.c_str(), strerror(errno));
        return 2;
    }
    return 0;
}

// The settings a run went by, from its recording's head, for the replayed
// program to go by too (a robot that waits 80 ms for its rangers replays
// with that wait). Only those that shape the calls at the seam: never the
// recorder's own, nor the upload's account and host.
using ReplaySettings = std::vector<std::pair<std::string, std::string>>;

static ReplaySettings replay_settings(const std::string &file) {
    static const char *const kTaken[] = {
        "ROBOT_SERIAL_DEVICE", "ROBOT_I2C_BUS",         "ROBOT_GPIO_CHIP",
        "ROBOT_CAMERA",        "ROBOT_BIND_ADDRESS",    "ROBOT_PEER_ADDRESS",
        "ROBOT_USS_WAIT_MS",   "ROBOT_ARDUINO_WAIT_MS", "ROBOT_CAMERA_DROP_FRAMES"};
    ReplaySettings settings;
    std::ifstream in(file);
    std::string line;
    // The head: the run, its arguments and settings, before any call.
    for (int n = 0; n < 200 && std::getline(in, line); n++) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        // A field of the line as text, "" for none or another kind.
        auto text = [&e](const char *key) {
            auto it = e.find(key);
            return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (!e.is_object())
            break;
        std::string ev = text("ev");
        if (ev != "run" && ev != "arg" && ev != "setting")
            break;
        std::string name = text("name"), value = text("value");
        for (const char *taken : kTaken)
            if (ev == "setting" && name == taken)
                settings.emplace_back(name, value);
    }
    return settings;
}

static std::string replay_absolute(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The child: in the output folder (which holds the img/ a camera program
// writes to), its output to output.txt, nothing of a recording or a
// simulator in its environment but the file it replays.
[[noreturn]] static void replay_child(const ReplayOptions &o, const std::string &file,
                                      const std::string &verdict, const ReplaySettings &settings) {
    if (chdir(o.out.c_str()) != 0)
        _exit(127);
    int out = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        _exit(127);
    for (const char *name : {"ROBOT_RECORD", "ROBOT_SIM_FD", "ROBOT_SIM_SHM", "ROBOT_KERNEL_EMU"})
        unsetenv(name);
    for (const auto &s : settings)
        setenv(s.first.c_str(), s.second.c_str(), 1);
    setenv("ROBOT_REPLAY", file.c_str(), 1);
    setenv("ROBOT_REPLAY_REPORT", verdict.c_str(), 1);
    if (o.until > 0)
        setenv("ROBOT_REPLAY_UNTIL", std::to_string((long long)(o.until * 1e6)).c_str(), 1);
    else
        unsetenv("ROBOT_REPLAY_UNTIL");
    // A robot build replays with the emulation under it, so that a call
    // the recorder did not take would meet no real device either.
    if (!o.robot_build.empty())
        setenv("LD_PRELOAD", o.robot_build.c_str(), 1);
    std::vector<char *> args;
    for (const auto &a : o.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    fprintf(stderr, "robot-sim replay: cannot start %s: %s\n", args[0], strerror(errno));
    _exit(127);
}

// The child's status, or -1 when the watchdog ended it.
static int replay_wait(pid_t pid, double watchdog) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > watchdog) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

int replay_main(int argc, char **argv) {
    ReplayOptions o;
    if (int bad = replay_parse(argc, argv, o))
        return bad;
    mkdir(o.out.c_str(), 0755);
    mkdir((o.out + "/img").c_str(), 0755);
    std::string file = replay_absolute(o.file), verdict = replay_absolute(o.out + "/verdict.txt");
    if (!o.argv[0].empty() && o.argv[0].find('/') != std::string::npos)
        o.argv[0] = replay_absolute(o.argv[0]);
    o.robot_build = replay_absolute(o.robot_build);
    unlink(verdict.c_str());
    ReplaySettings settings = replay_settings(file);
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("robot-sim replay: fork");
        return 2;
    }
    if (pid == 0)
        replay_child(o, file, verdict, settings);
    int status = replay_wait(pid, o.watchdog);
    FILE *f = fopen(verdict.c_str(), "r");
    if (!f) {
        fprintf(
            stderr,
            "robot-sim replay: the program gave no verdict (%s); its output is in %s/output.txt\n",
            status < 0            ? "ended by the watchdog"
            : WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                  : ("exit status " + std::to_string(WEXITSTATUS(status))).c_str(),
            o.out.c_str());
        return 2;
    }
    char line[1024];
    while (fgets(line, sizeof line, f))
        fputs(line, stdout);
    fclose(f);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace sim
