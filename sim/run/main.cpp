// robot-sim: runs one program of the robot, built with the sim backend,
// against a simulated robot and field described by a world file.
#include "recording.h"
#include "replay.h"
#include "runner.h"
#include "sweep.h"
#include "world.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <signal.h>
#include <string>
#include <unistd.h>

static const char kUsage[] =
    "usage: robot-sim --world FILE [--seed N] [--until SECONDS] [--out DIR] [--realtime]\n"
    "                 [--windows] [--quiet] [--no-plot] [--no-report] [--mcap FILE]\n"
    "                 [--watchdog SECONDS] [--realism none|typical|harsh]\n"
    "                 [--setting NAME=VALUE]... [--robot-build LIB] -- PROGRAM [ARGS...]\n"
    "       robot-sim sweep --world FILE --seeds A-B [--jobs N] [--realism P] [--out DIR]\n"
    "                 [--until SECONDS] [--no-plot] [--no-report] [--mcap] [--watchdog SECONDS]\n"
    "                 [--setting NAME=VALUE]... [--robot-build LIB] [--list | --collect]\n"
    "                 -- PROGRAM [ARGS...]\n"
    "       robot-sim report FILE [--out DIR] [--mcap FILE]\n"
    "       robot-sim replay FILE [--until SECONDS] [--out DIR] [--robot-build LIB]\n"
    "                 -- PROGRAM [ARGS...]\n";

static bool parse_number(const char *text, double &out) {
    char *end = nullptr;
    out = strtod(text, &end);
    return end != text && *end == '\0';
}

// Memory exhausted, wherever it happens (a thread, a destructor): not an
// abort, but the program and what it started ended and the status of a run
// that could not finish.
static void no_memory() {
    static const char note[] = "robot-sim: out of memory; the run is abandoned\n";
    std::set_new_handler(nullptr);
    ssize_t told = write(2, note, sizeof note - 1);
    (void)told;
    try {
        sim::run_abandon();
    } catch (...) {
    }
    _exit(1);
}

// robot-sim waits on its children through SIGCHLD and ends on SIGINT,
// SIGTERM and SIGHUP; a parent may have started it with signals blocked or
// SIGCHLD ignored (both inherited through exec), which would leave it
// waiting for ever. Its programs then start as on the robot, with no
// signal blocked.
static void open_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGCHLD, SIG_DFL);
}

int main(int argc, char **argv) {
    open_signals();
    if (argc > 1 && std::string(argv[1]) == "sweep")
        return sim::sweep_main(argc - 2, argv + 2);
    if (argc > 1 && std::string(argv[1]) == "report")
        return sim::report_main(argc - 2, argv + 2);
    if (argc > 1 && std::string(argv[1]) == "replay")
        return sim::replay_main(argc - 2, argv + 2);
    sim::Options opt;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "robot-sim: %s needs a value\n%s", name, kUsage);
                exit(2);
            }
            return argv[++i];
        };
        double d;
        if (a == "--") {
            i++;
            break;
        } else if (a == "--world") {
            opt.world = value("--world");
        } else if (a == "--seed") {
            const char *v = value("--seed");
            if (!parse_number(v, d) || d < 0 || d > 2147483647 || d != (unsigned)d) {
                fprintf(stderr, "robot-sim: --seed wants a whole number, not '%s'\n", v);
                return 2;
            }
            opt.seed = (unsigned)d;
        } else if (a == "--until") {
            const char *v = value("--until");
            if (!parse_number(v, d) || !(d > 0) || d > 1e7) {
                fprintf(stderr, "robot-sim: --until wants seconds greater than 0, not '%s'\n", v);
                return 2;
            }
            opt.until = d;
        } else if (a == "--watchdog") {
            const char *v = value("--watchdog");
            if (!parse_number(v, d) || !(d > 0) || d > 86400) {
                fprintf(stderr, "robot-sim: --watchdog wants seconds greater than 0, not '%s'\n",
                        v);
                return 2;
            }
            opt.watchdog = d;
        } else if (a == "--realism") {
            const char *v = value("--realism");
            bool known = false;
            for (const auto &level : sim::realism_levels)
                known = known || level == v;
            if (!known) {
                fprintf(stderr, "robot-sim: --realism wants none, typical or harsh, not '%s'\n", v);
                return 2;
            }
            opt.realism = v;
        } else if (a == "--setting") {
            opt.settings.push_back(value("--setting"));
        } else if (a == "--out") {
            opt.out = value("--out");
        } else if (a == "--robot-build") {
            // The program is a robot build; LIB, the kernel emulation, is
            // preloaded into it and answers its devices from this world.
            opt.robot_build = value("--robot-build");
            if (!sim::robot_build_readable(opt.robot_build))
                return 2;
        } else if (a == "--realtime") {
            opt.realtime = true;
        } else if (a == "--windows") {
            opt.windows = true;
        } else if (a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--no-plot") {
            opt.plot = false;
        } else if (a == "--no-report") {
            opt.report = false;
        } else if (a == "--mcap") {
            opt.mcap = value("--mcap");
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else {
            fprintf(stderr, "robot-sim: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    for (; i < argc; i++)
        opt.argv.push_back(argv[i]);
    if (opt.world.empty() || opt.argv.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (opt.windows && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        fputs("robot-sim: --windows wants a display, and neither DISPLAY nor WAYLAND_DISPLAY is "
              "set\n",
              stderr);
        return 2;
    }
    std::set_new_handler(no_memory);
    return sim::run(opt);
}
