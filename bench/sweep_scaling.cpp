// What users run, measured side by side in one go: a sweep's throughput at
// 1, 2, 4, 8 and 15 jobs, each pinned to that many CPUs (as taskset does),
// against one job; patrol on one CPU against two; digit_tour without its
// windows; patrol's default run with its report, and what the report costs
// beside the run; and the disk a sweep of one-hour patrols through GNU
// parallel keeps. Each figure is printed with its target; the exit status
// is 1 when one is missed. Only the CPUs the bench may use count (run it
// under taskset -c 0,1 for a two-core machine's figures).
//
//   bench_sweep [--doc NAME]   also writes the figures into
//                              docs/measurements.md's block NAME
//
// ROBOT_BENCH_SIM and ROBOT_BENCH_SIM_BIN name another build's robot-sim
// and sim builds to measure (an earlier commit's, for a figure before).
#include "cpus.h"
#include "exec_quiet.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sim::allowed_cpus;

const std::string kSrc = ROBOT_SOURCE_DIR;
std::string from_env(const char *name, const char *built) {
    const char *v = getenv(name);
    return v && *v ? v : built;
}

const std::string kSim = from_env("ROBOT_BENCH_SIM", ROBOT_SIM);
const std::string kBin = from_env("ROBOT_BENCH_SIM_BIN", ROBOT_SIM_BIN);
const std::string kOut = ROBOT_BENCH_OUT;

std::string lines; // everything printed, for the docs
int met = 0, missed = 0;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    char b[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    fputs(b, stdout);
    fflush(stdout);
    lines += b;
}

void verdict(bool ok) {
    say("  %s\n", ok ? "met" : "MISSED");
    (ok ? met : missed)++;
}

struct Timed {
    double wall = -1, cpu = 0; // seconds; wall < 0: the command failed to run
    int status = -1;
    long switches = 0; // context switches of everything it started
};

// Runs the command pinned to the first `ncpu` allowed CPUs (all when 0),
// its output to /dev/null: its wall time and the CPU time of everything it
// started.
Timed timed(const std::vector<std::string> &argv, size_t ncpu = 0) {
    std::vector<int> cpus = allowed_cpus();
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (ncpu > 0 && ncpu <= cpus.size()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < ncpu; i++)
                CPU_SET(cpus[i], &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        bench_exec_quiet(argv);
    }
    Timed t;
    int status = 0;
    struct rusage use;
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid)
        return t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec +
            (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    t.switches = use.ru_nvcsw + use.ru_nivcsw;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (t.status == 127)
        t.wall = -1;
    return t;
}

// The best wall time of `repeat` runs.
double best(const std::vector<std::string> &argv, size_t ncpu, int repeat) {
    double b = -1;
    for (int i = 0; i < repeat; i++) {
        Timed t = timed(argv, ncpu);
        if (t.wall > 0 && (b < 0 || t.wall < b))
            b = t.wall;
    }
    return b;
}

// The best wall time of each command over `repeat` rounds of one run of
// each in turn: a change in the machine's load falls on all of them alike.
// Command k runs pinned to the first ncpus[k] CPUs (all when 0 or none given).
std::vector<double> best_side_by_side(const std::vector<std::vector<std::string>> &argvs,
                                      int repeat, const std::vector<size_t> &ncpus = {}) {
    std::vector<double> b(argvs.size(), -1);
    for (int i = 0; i < repeat; i++)
        for (size_t k = 0; k < argvs.size(); k++) {
            Timed t = timed(argvs[k], k < ncpus.size() ? ncpus[k] : 0);
            if (t.wall > 0 && (b[k] < 0 || t.wall < b[k]))
                b[k] = t.wall;
        }
    return b;
}

std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::vector<std::string> patrol_run(const std::string &until, std::vector<std::string> flags) {
    std::vector<std::string> a = {
        kSim, "--world", kSrc + "/worlds/patrol.json", "--until", until, "--out", kOut + "/patrol"};
    a.insert(a.end(), flags.begin(), flags.end());
    a.insert(a.end(), {"--", kBin + "/patrol"});
    return a;
}

// The best of three sweeps at `jobs` jobs, each into an empty folder (so
// that its failing runs keep their folders as a first sweep's do).
Timed best_sweep(size_t jobs) {
    std::string dir = kOut + "/sweep-" + std::to_string(jobs);
    Timed b;
    for (int i = 0; i < 3; i++) {
        if (system(("rm -rf '" + dir + "'").c_str()) != 0)
            return b;
        Timed t = timed({kSim, "sweep", "--world", kSrc + "/worlds/patrol.json", "--seeds", "1-200",
                         "--until", "600", "--jobs", std::to_string(jobs), "--no-report",
                         "--no-plot", "--out", dir, "--", kBin + "/patrol"},
                        jobs);
        if (t.wall > 0 && (b.wall < 0 || t.wall < b.wall))
            b = t;
    }
    return b;
}

void sweeps(const std::vector<int> &cpus) {
    say("sweep: 200 seeds of patrol over 600 s (--no-report --no-plot), N jobs pinned to N CPUs, "
        "the best of three\n");
    Timed one;
    for (size_t jobs : {1, 2, 4, 8, 15}) {
        if (jobs > cpus.size())
            break;
        Timed t = best_sweep(jobs);
        if (jobs == 1)
            one = t;
        double speedup = t.wall > 0 ? one.wall / t.wall : 0;
        double per_run = t.cpu / 200 * 1e3, ratio = one.cpu > 0 ? t.cpu / one.cpu : 0;
        say("  %2zu jobs: %6.2f s, speed-up %5.2f (target >= %.1f), CPU per run %5.1f ms, %.2f "
            "times one job's (target <= 1.20)",
            jobs, t.wall, speedup, 0.8 * jobs, per_run, ratio);
        verdict(t.wall > 0 && speedup >= 0.8 * jobs && ratio <= 1.2);
    }
}

void one_core(const std::vector<int> &cpus) {
    if (cpus.size() < 2) {
        say("one CPU against two: only one CPU to run on, not measured\n");
        return;
    }
    auto argv = patrol_run("600", {"--quiet", "--no-plot", "--no-report"});
    std::vector<double> b = best_side_by_side({argv, argv}, 7, {2, 1});
    double two = b[0], one = b[1];
    double ratio = one > 0 && two > 0 ? two / one : 0;
    // On one CPU each hand-over between the two sides is a context switch.
    long switches = timed(argv, 1).switches;
    say("patrol, 600 s, both sides on one CPU: RTF %.0f against %.0f on two, %.2f of it (target "
        ">= 0.70; %ld context switches on one CPU)",
        one > 0 ? 600 / one : 0, two > 0 ? 600 / two : 0, ratio, switches);
    verdict(ratio >= 0.7);
}

void digit_tour() {
    // The world's tour ends by itself at 8.5 s simulated (its last record).
    std::vector<std::string> argv = {kSim,        "--quiet",
                                     "--no-plot", "--no-report",
                                     "--world",   kSrc + "/worlds/digit_tour.json",
                                     "--out",     kOut + "/digit_tour",
                                     "--",        kBin + "/digit_tour"};
    double wall = best(argv, 0, 5);
    std::ifstream trace(kOut + "/digit_tour/trace.jsonl");
    std::string line, last;
    while (std::getline(trace, line))
        last = line;
    double simulated = last.size() > 5 ? atof(last.c_str() + 5) : 0;
    double rtf = wall > 0 ? simulated / wall : 0;
    say("digit_tour, its world, no windows: %.1f s simulated in %.3f s: RTF %.0f (target >= 60)",
        simulated, wall, rtf);
    verdict(rtf >= 60);
}

void report() {
    std::vector<double> b =
        best_side_by_side({patrol_run("600", {"--no-plot", "--no-report"}),
                           patrol_run("600", {"--no-plot"}), patrol_run("600", {})},
                          7);
    double bare = b[0], with = b[1], whole = b[2];
    say("patrol, 600 s, default run (report and plot): RTF %.0f (target >= 5000)",
        whole > 0 ? 600 / whole : 0);
    verdict(whole > 0 && 600 / whole >= 5000);
    double cost = bare > 0 && with > 0 ? (with - bare) / bare : 99;
    say("patrol, 600 s, the report costs %.2f times the run's own %.3f s (target <= 0.50)", cost,
        bare);
    verdict(cost <= 0.5);
}

// GNU parallel's route as docs/simulator.md gives it, on a sample of the
// seeds: what is kept grows only by one result per run once --keep's
// places are taken, so 2000 runs keep the sample's kept folders and 2000
// results.
long long disk_use(const std::string &dir) {
    std::string cmd = "du -sb '" + dir + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    long long bytes = -1;
    if (p) {
        if (fscanf(p, "%lld", &bytes) != 1)
            bytes = -1;
        pclose(p);
    }
    return bytes;
}

void parallel_disk(const std::vector<int> &cpus) {
    const int sample = 200, runs = 2000;
    std::string dir = kOut + "/parallel";
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0 ||
        system("command -v parallel >/dev/null") != 0) {
        say("GNU parallel's route: no GNU parallel, not measured");
        verdict(false);
        return;
    }
    std::string seeds = "1-" + std::to_string(sample);
    std::string list = "'" + kSim + "' sweep --world '" + kSrc + "/worlds/patrol.json' --seeds " +
                       seeds + " --realism typical --until 3600 --out '" + dir +
                       "/sweep' --list -- '" + kBin + "/patrol' > '" + dir +
                       "/jobs.txt' 2>/dev/null";
    std::string run = "parallel --will-cite -j " + std::to_string(cpus.size()) + " < '" + dir +
                      "/jobs.txt' > /dev/null 2>&1";
    auto start = Clock::now();
    bool ok = system(list.c_str()) == 0;
    ok = ok && system(run.c_str()) >= 0;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Timed collect = timed({kSim, "sweep", "--world", kSrc + "/worlds/patrol.json", "--seeds", seeds,
                           "--out", dir + "/sweep", "--collect"});
    long long all = disk_use(dir + "/sweep"), kept = 0;
    for (int s = 1; s <= sample; s++) {
        std::string seed = dir + "/sweep/seed-" + std::to_string(s);
        if (access((seed + "/trace.jsonl.gz").c_str(), F_OK) == 0)
            kept += disk_use(seed);
    }
    double per_result = (double)(all - kept) / sample;
    double extrapolated = kept + per_result * runs;
    say("GNU parallel's route, one-hour patrols, realism typical: %d runs in %.0f s keep %.1f MB "
        "(%.1f MB of it the kept failing runs); %d runs keep about %.0f MB, extrapolated from "
        "this sample (the kept runs and %.1f kB per run beside them) (target < 1000 MB)",
        sample, wall, all / 1e6, kept / 1e6, runs, extrapolated / 1e6, per_result / 1e3);
    verdict(ok && collect.wall > 0 && all > 0 && extrapolated < 1e9);
}

} // namespace

int main(int argc, char **argv) {
    std::string doc = argc == 3 && std::string(argv[1]) == "--doc" ? argv[2] : "";
    if (argc > 1 && doc.empty()) {
        fprintf(stderr, "usage: bench_sweep [--doc NAME]\n");
        return 2;
    }
    if (system(("mkdir -p '" + kOut + "'").c_str()) != 0)
        return 1;
    std::vector<int> cpus = allowed_cpus();
    std::string sim =
        kSim.compare(0, kSrc.size() + 1, kSrc + "/") == 0 ? kSim.substr(kSrc.size() + 1) : kSim;
    say("bench_sweep of %s on %zu CPUs, load %s\n", sim.c_str(), cpus.size(), load().c_str());
    sweeps(cpus);
    one_core(cpus);
    digit_tour();
    report();
    parallel_disk(cpus);
    say("%d of %d targets met; load %s\n", met, met + missed, load().c_str());
    if (!doc.empty()) {
        std::string cmd =
            "'" + kSrc + "/scripts/doc-block' '" + kSrc + "/docs/measurements.md' '" + doc + "'";
        FILE *p = popen(cmd.c_str(), "w");
        if (!p || fputs(lines.c_str(), p) < 0 || pclose(p) != 0) {
            fprintf(stderr, "bench_sweep: could not write block %s\n", doc.c_str());
            return 1;
        }
    }
    return missed == 0 ? 0 : 1;
}
