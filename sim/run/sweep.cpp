#include "sweep.h"
#include "cpus.h"
#include "record.h"
#include "runner.h"
#include "session.h"
#include "world.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace sim {

namespace {

// SIGINT, SIGTERM or SIGHUP to the sweep: its runs are ended and what is
// done is summarised. The signals are blocked but while the sweep waits for
// a run (ppoll unblocks them there), so none comes between a look and a wait.
volatile sig_atomic_t g_interrupt = 0;
sigset_t g_open_mask; // the mask the sweep was started with, its runs' mask

void on_sweep_signal(int sig) {
    if (sig != SIGCHLD)
        g_interrupt = sig;
}

void sweep_signals_catch() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sweep_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        // A signal the sweep was started with ignored (nohup) stays so.
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN && sig != SIGCHLD)
            continue;
        sigaction(sig, &sa, nullptr);
        sigaddset(&block, sig);
    }
    sigprocmask(SIG_BLOCK, &block, &g_open_mask);
}

const char kSweepUsage[] =
    "usage: robot-sim sweep --world FILE --seeds A-B [--jobs N] [--realism none|typical|harsh]\n"
    "                       [--until SECONDS] [--out DIR] [--no-plot] [--no-report] [--mcap]\n"
    "                       [--watchdog SECONDS] [--setting NAME=VALUE]... [--robot-build LIB]\n"
    "                       [--keep N] [--list | --part | --collect] -- PROGRAM [ARGS...]\n";

std::string number_arg(double d) {
    char b[32];
    snprintf(b, sizeof b, "%.17g", d);
    return b;
}

std::string seed_dir(const std::string &out, unsigned seed) {
    return out + "/seed-" + std::to_string(seed);
}

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "robot-sim";
    buf[n] = '\0';
    return buf;
}

// The options that shape every run of a sweep (all but --mcap's file).
std::vector<std::string> run_options(const SweepOptions &opt) {
    std::vector<std::string> a;
    if (!opt.realism.empty())
        a.insert(a.end(), {"--realism", opt.realism});
    for (const auto &s : opt.settings)
        a.insert(a.end(), {"--setting", s});
    if (opt.until)
        a.insert(a.end(), {"--until", number_arg(*opt.until)});
    if (opt.watchdog)
        a.insert(a.end(), {"--watchdog", number_arg(*opt.watchdog)});
    if (!opt.plot)
        a.push_back("--no-plot");
    if (!opt.report)
        a.push_back("--no-report");
    if (!opt.robot_build.empty())
        a.insert(a.end(), {"--robot-build", absolute(opt.robot_build)});
    return a;
}

// "--" and the program with its arguments, its path made absolute.
void add_program(const SweepOptions &opt, std::vector<std::string> &a) {
    a.push_back("--");
    for (size_t i = 0; i < opt.argv.size(); i++)
        a.push_back(i == 0 && opt.argv[0].find('/') != std::string::npos ? absolute(opt.argv[0])
                                                                         : opt.argv[i]);
}

// The command line of one run, robot-sim's own arguments.
std::vector<std::string> run_args(const SweepOptions &opt, unsigned seed) {
    std::vector<std::string> a = {
        self_path(), "--world", absolute(opt.world),    "--seed", std::to_string(seed),
        "--quiet",   "--out",   seed_dir(opt.out, seed)};
    std::vector<std::string> more = run_options(opt);
    a.insert(a.end(), more.begin(), more.end());
    if (opt.mcap)
        a.insert(a.end(), {"--mcap", seed_dir(opt.out, seed) + "/run.mcap"});
    add_program(opt, a);
    return a;
}

// A line of --list: its seed run as a part of the sweep, with every option.
std::vector<std::string> sweep_args(const SweepOptions &opt, unsigned seed) {
    std::string seeds = std::to_string(seed) + "-" + std::to_string(seed);
    std::vector<std::string> a = {self_path(),         "sweep",   "--part", "--world",
                                  absolute(opt.world), "--seeds", seeds,    "--out",
                                  absolute(opt.out)};
    std::vector<std::string> more = run_options(opt);
    a.insert(a.end(), more.begin(), more.end());
    if (opt.mcap)
        a.push_back("--mcap");
    a.insert(a.end(), {"--keep", std::to_string(opt.keep)});
    add_program(opt, a);
    return a;
}

std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A child of the sweep, with the signals as the sweep was started with
// them; fork's result.
pid_t fork_child() {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == on_sweep_signal)
            signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &g_open_mask, nullptr);
    return 0;
}

// Starts one run with its output in its folder, on CPU `cpu` alone when it
// is not -1; the pid, or -1.
pid_t start_run(const SweepOptions &opt, unsigned seed, int cpu) {
    std::string dir = seed_dir(opt.out, seed);
    if (!make_dirs(dir))
        return -1;
    std::vector<std::string> a = run_args(opt, seed);
    pid_t pid = fork_child();
    if (pid != 0)
        return pid;
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    int out = open((dir + "/result.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir + "/robot-sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0)
        _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> args;
    for (auto &s : a)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

void write_status(const SweepOptions &opt, unsigned seed, int status) {
    FILE *f = fopen((seed_dir(opt.out, seed) + "/status").c_str(), "w");
    if (f) {
        fprintf(f, "%d\n", status);
        fclose(f);
    }
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// What a run leaves when its folder is not kept: its result lines, its exit
// status and robot-sim's own error lines, the summary's input.
bool summary_file(const std::string &name) {
    return name == "status" || name == "result.txt" || name == "robot-sim.err";
}

void prune_run(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> gone;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && !summary_file(name))
            gone.push_back(dir + "/" + name);
    }
    closedir(d);
    for (const auto &path : gone)
        nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Writes `path` gzip-compressed beside it (path.gz) and removes it.
void compress_file(const std::string &path) {
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        return;
    gzFile out = gzopen((path + ".gz").c_str(), "wb6");
    bool ok = out != nullptr;
    char buf[1 << 16];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = gzwrite(out, buf, (unsigned)n) == (int)n;
    ok = !ferror(in) && ok;
    fclose(in);
    if (out)
        ok = gzclose(out) == Z_OK && ok;
    if (ok)
        unlink(path.c_str());
    else
        unlink((path + ".gz").c_str());
}

// One of the `--keep` places for a failing run's folder, claimed by creating
// its file: runs of one sweep on several machines share them through the
// output folder. False when all are taken.
bool claim_keep(const SweepOptions &opt, unsigned seed) {
    std::string dir = opt.out + "/kept";
    if (opt.keep <= 0 || !make_dirs(dir))
        return false;
    for (int k = 0; k < opt.keep; k++) {
        int fd = open((dir + "/" + std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        std::string text = std::to_string(seed) + "\n";
        bool told = write(fd, text.data(), text.size()) == (ssize_t)text.size();
        close(fd);
        return told;
    }
    return false;
}

// A run has ended: a failing run keeps its folder (its trace compressed)
// while places are left, every other run only its summary files. A trace
// takes as long to compress as a short run takes to run: with
// `compressing`, in a process of its own (its pid goes there), so that the
// sweep starts the next runs meanwhile.
void settle_run(const SweepOptions &opt, unsigned seed, int status,
                std::vector<pid_t> *compressing = nullptr) {
    std::string dir = seed_dir(opt.out, seed);
    if (status == 0 || !claim_keep(opt, seed)) {
        prune_run(dir);
        return;
    }
    pid_t pid = compressing ? fork_child() : -1;
    if (pid > 0) {
        compressing->push_back(pid);
        return;
    }
    compress_file(dir + "/trace.jsonl");
    if (pid == 0)
        _exit(0);
}

struct RunOutcome {
    unsigned seed = 0;
    int status = -1;   // robot-sim's exit status; -1 no result
    bool done = false; // the run has ended (its status is written)
    std::string first_failure;
    std::vector<std::pair<std::string, bool>> verdicts; // "expect[i]: what", held
};

// Reads what a run left: its exit status and its PASS and FAIL lines.
RunOutcome read_run(const SweepOptions &opt, unsigned seed) {
    RunOutcome r;
    r.seed = seed;
    std::string dir = seed_dir(opt.out, seed);
    std::ifstream st(dir + "/status");
    r.done = st.is_open();
    if (!(st >> r.status))
        r.status = -1;
    std::ifstream in(dir + "/result.txt");
    std::string line;
    const std::string pass = "robot-sim: PASS ", fail = "robot-sim: FAIL ";
    while (std::getline(in, line)) {
        bool ok = line.compare(0, pass.size(), pass) == 0;
        if (!ok && line.compare(0, fail.size(), fail) != 0)
            continue;
        std::string rest = line.substr(pass.size());
        if (!ok && r.first_failure.empty())
            r.first_failure = rest;
        // "expect[i]: what (why)": the why differs run to run.
        size_t why = rest.rfind(" (");
        if (rest.compare(0, 7, "expect[") == 0 && why != std::string::npos)
            r.verdicts.push_back({rest.substr(0, why), ok});
    }
    if (r.first_failure.empty() && r.status != 0) {
        std::ifstream err(dir + "/robot-sim.err");
        std::string last, l;
        while (std::getline(err, l))
            if (!l.empty())
                last = l;
        r.first_failure = r.status < 0 ? "no result" : "exit status " + std::to_string(r.status);
        if (!last.empty())
            r.first_failure += ": " + last;
    }
    return r;
}

void progress(unsigned done, unsigned total, unsigned failed, double seconds) {
    if (!isatty(2))
        return;
    const int width = 30;
    int bar = total ? (int)(width * (double)done / total) : width;
    double eta = done ? seconds / done * (total - done) : 0;
    fprintf(stderr, "\r[%s%s] %u/%u runs, %u failed, %.0f s, about %.0f s to go ",
            std::string(bar, '#').c_str(), std::string(width - bar, '.').c_str(), done, total,
            failed, seconds, eta);
    if (done == total)
        fputc('\n', stderr);
    fflush(stderr);
}

// Runs every seed, at most `jobs` at a time.
// Waits for the next run to end (or for an interrupt); its pid, or -1.
pid_t wait_run(int &status) {
    for (;;) {
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid != 0 || g_interrupt)
            return pid > 0 ? pid : -1;
        ppoll(nullptr, 0, nullptr, &g_open_mask); // until a signal comes
    }
}

// The interrupted sweep ends its runs: each robot-sim ends its program on
// SIGTERM; one that has not ended in 5 s is killed, and so is whatever its
// program left (it comes to the sweep, their subreaper). A run cut short
// leaves nothing: its seed is not done.
void end_runs(const SweepOptions &opt, std::map<pid_t, unsigned> &running) {
    for (const auto &r : running)
        kill(r.first, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!running.empty() && std::chrono::steady_clock::now() < until) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0)
            running.erase(pid);
        else if (pid == 0)
            poll(nullptr, 0, 20);
        else
            break;
    }
    for (const auto &r : running)
        kill(r.first, SIGKILL);
    end_descendants(-1); // reaps them too
    for (const auto &r : running)
        nftw(seed_dir(opt.out, r.second).c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    running.clear();
}

// The CPUs each job's runs go to: with fewer than two CPUs a job, a run's
// two processes (robot-sim and its program) share one CPU of their own,
// handing it to each other, where the scheduler would scatter them among
// the other runs' processes and have each wait for its partner behind
// another run. Empty: the scheduler places them.
std::vector<int> job_cpus(unsigned jobs) {
    std::vector<int> cpus = allowed_cpus();
    if (cpus.empty() || 2 * (size_t)jobs <= cpus.size())
        return {};
    std::vector<int> each;
    for (unsigned j = 0; j < jobs; j++)
        each.push_back(cpus[j % cpus.size()]);
    return each;
}

// Runs every seed, at most `jobs` at a time; the runs cut short by an
// interrupt are removed with their folders.
void run_all(const SweepOptions &opt, unsigned jobs, std::chrono::steady_clock::time_point t0) {
    std::map<pid_t, unsigned> running;
    std::map<pid_t, unsigned> slot_of; // the job each run is one of
    std::vector<bool> busy(jobs, false);
    std::vector<int> cpus = job_cpus(jobs);
    std::vector<std::pair<unsigned, int>> ended; // seed, status: still to be settled
    std::vector<pid_t> compressing;              // kept traces being compressed
    uint64_t next = opt.first;
    unsigned done = 0, failed = 0, total = opt.last - opt.first + 1;
    progress(0, total, 0, 0);
    while (done < total && !g_interrupt) {
        while (running.size() < jobs && next <= opt.last && !g_interrupt) {
            unsigned seed = (unsigned)next++;
            unsigned slot = (unsigned)(std::find(busy.begin(), busy.end(), false) - busy.begin());
            pid_t pid = start_run(opt, seed, cpus.empty() ? -1 : cpus[slot]);
            if (pid < 0) {
                write_status(opt, seed, -1);
                settle_run(opt, seed, -1, &compressing);
                done++;
                failed++;
            } else {
                running[pid] = seed;
                slot_of[pid] = slot;
                busy[slot] = true;
            }
        }
        // A run that ended is settled once its place runs again: pruning
        // its files takes longer than starting the next.
        for (const auto &e : ended)
            settle_run(opt, e.first, e.second, &compressing);
        ended.clear();
        if (running.empty())
            break;
        int status = 0;
        pid_t pid = wait_run(status);
        auto it = running.find(pid);
        if (it == running.end())
            continue;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        write_status(opt, it->second, code);
        ended.push_back({it->second, code});
        busy[slot_of[pid]] = false;
        slot_of.erase(pid);
        running.erase(it);
        done++;
        failed += code != 0;
        progress(done, total, failed,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (const auto &e : ended)
        settle_run(opt, e.first, e.second, &compressing);
    if (g_interrupt)
        end_runs(opt, running);
    // Every kept trace is compressed before the summary (the runs that
    // ended are reaped by now; a pid already reaped is no child).
    for (pid_t pid : compressing)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

std::string json_text(const std::string &s) {
    return "\"" + json_escape(s) + "\"";
}

std::string html_text(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// index.html beside the summary: every run with its result, and for a
// failing run, whose folder is kept, a link to its run report.
void write_index(const SweepOptions &opt, const std::vector<RunOutcome> &runs,
                 const std::string &summary) {
    std::ofstream html(opt.out + "/index.html");
    html
        << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>robot-sim sweep</title>"
        << "<style>body{font-family:sans-serif;margin:1.5em}td,th{padding:2px 10px;text-align:left}"
        << ".pass{color:#1b7a2e}.fail{color:#b3261e;font-weight:bold}pre{background:#f3f3f3;"
        << "padding:8px}</style></head><body>\n<h1>robot-sim sweep</h1>\n<pre>"
        << html_text(summary) << "</pre>\n<table>\n<tr><th>seed</th><th>result</th>"
        << "<th>first failure</th><th>report</th></tr>\n";
    for (const auto &r : runs) {
        std::string dir = "seed-" + std::to_string(r.seed);
        bool kept =
            r.status != 0 && access((opt.out + "/" + dir + "/report.html").c_str(), F_OK) == 0;
        html << "<tr><td>" << r.seed << "</td><td class=\""
             << (r.status == 0 ? "pass\">PASS" : "fail\">FAIL") << "</td><td>"
             << html_text(r.first_failure) << "</td><td>";
        if (kept)
            html << "<a href=\"" << dir << "/report.html\">" << dir << "/report.html</a>";
        html << "</td></tr>\n";
    }
    html << "</table>\n</body></html>\n";
}

// What the summary tells of the sweep beside its results: written by every
// run of --list into the output folder, read by --collect when its own
// command line leaves them out.
const char kLabels[] = "/sweep.json";

void write_labels(const SweepOptions &opt) {
    nlohmann::json j = {{"program", opt.argv.empty() ? "" : opt.argv[0]},
                        {"realism", opt.realism},
                        {"options", run_options(opt)}};
    std::string path = opt.out + kLabels, part = path + ".part-" + std::to_string(getpid());
    std::ofstream(part) << j.dump() << "\n";
    rename(part.c_str(), path.c_str());
}

void read_labels(SweepOptions &opt) {
    std::ifstream in(opt.out + kLabels);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object())
        return;
    if (opt.argv.empty() && j.value("program", "") != "")
        opt.argv.push_back(j.value("program", ""));
    if (opt.realism.empty())
        opt.realism = j.value("realism", "");
}

// An interrupted sweep (`signal` not 0) tells the runs done so far.
int summarise(const SweepOptions &opt, double wall, unsigned jobs, int signal = 0) {
    std::vector<RunOutcome> runs;
    for (uint64_t s = opt.first; s <= opt.last; s++) {
        RunOutcome r = read_run(opt, (unsigned)s);
        if (r.done || !signal)
            runs.push_back(r);
    }
    // Pass counts per expectation, in the world's order.
    std::vector<std::string> order;
    std::map<std::string, std::pair<int, int>> counts;
    unsigned passed = 0;
    for (const auto &r : runs) {
        passed += r.status == 0;
        for (const auto &v : r.verdicts) {
            if (!counts.count(v.first))
                order.push_back(v.first);
            counts[v.first].first += v.second;
            counts[v.first].second++;
        }
    }
    std::sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
        return atoi(a.c_str() + 7) < atoi(b.c_str() + 7);
    });
    std::ostringstream text, json;
    std::string program = opt.argv.empty() ? "" : opt.argv[0];
    text << "sweep of " << opt.world << " with " << program << ", seeds " << opt.first << "-"
         << opt.last << ", realism " << (opt.realism.empty() ? "of the world" : opt.realism)
         << "\n";
    json << "{\"world\":" << json_text(opt.world) << ",\"program\":" << json_text(program)
         << ",\"seeds\":[" << opt.first << "," << opt.last
         << "],\"realism\":" << json_text(opt.realism.empty() ? "world" : opt.realism)
         << ",\"expectations\":[";
    char b[64];
    for (size_t i = 0; i < order.size(); i++) {
        auto c = counts[order[i]];
        snprintf(b, sizeof b, "%d/%d (%.1f %%)", c.first, c.second, 100.0 * c.first / c.second);
        text << "  " << order[i] << ": " << b << "\n";
        json << (i ? "," : "") << "{\"expect\":" << json_text(order[i]) << ",\"passed\":" << c.first
             << ",\"runs\":" << c.second << "}";
    }
    json << "],\"failing\":[";
    bool any = false;
    for (const auto &r : runs) {
        if (r.status == 0)
            continue;
        if (!any)
            text << "failing seeds (the first failure of each):\n";
        text << "  seed " << r.seed << ": " << r.first_failure << "\n";
        json << (any ? "," : "") << "{\"seed\":" << r.seed << ",\"status\":" << r.status
             << ",\"first_failure\":" << json_text(r.first_failure) << "}";
        any = true;
    }
    snprintf(b, sizeof b, "%.1f", wall);
    if (!opt.collect)
        text << "wall time " << b << " s with " << jobs << " jobs\n";
    text << "passed " << passed << "/" << runs.size() << "\n";
    if (signal) {
        text << "interrupted by " << signal_name(signal) << " after " << runs.size() << " of "
             << (opt.last - opt.first + 1ULL) << " runs\n";
        json << "],\"interrupted\":" << json_text(signal_name(signal)) << ",\"wall_s\":";
    } else {
        json << "],\"wall_s\":";
    }
    json << (opt.collect ? "null" : b) << ",\"jobs\":" << jobs << ",\"runs\":" << runs.size()
         << ",\"passed\":" << passed << "}\n";
    fputs(text.str().c_str(), stdout);
    std::ofstream(opt.out + "/summary.txt") << text.str();
    std::ofstream(opt.out + "/summary.json") << json.str();
    write_index(opt, runs, text.str());
    return passed == runs.size() ? 0 : 1;
}

std::string megabytes(double bytes) {
    char b[32];
    if (bytes < 1e7)
        snprintf(b, sizeof b, "%.1f MB", bytes / 1e6);
    else if (bytes < 1e9)
        snprintf(b, sizeof b, "%.0f MB", bytes / 1e6);
    else
        snprintf(b, sizeof b, "%.1f GB", bytes / 1e9);
    return b;
}

// Before a sweep starts: about how much disk it takes at most, from what a
// patrol run writes per simulated second (1.7 kB of trace, a twelfth of it
// compressed; 2.7 kB of report), field.png's 0.2 MB and a run's result.
void print_disk_estimate(const SweepOptions &opt, const World &w, unsigned jobs) {
    double until = opt.until ? *opt.until : w.until;
    double trace = 1700 * until, report = opt.report ? 2700 * until : 0;
    double plot = opt.plot ? 200e3 : 0, mcap = opt.mcap ? trace : 0;
    double whole = trace + report + plot + mcap, kept = trace / 12 + report + plot + mcap;
    unsigned runs = opt.last - opt.first + 1;
    unsigned keep = std::min<unsigned>(runs, (unsigned)std::max(0, opt.keep));
    double most = std::min(jobs, runs) * whole + keep * kept + runs * 1e3;
    fprintf(stderr,
            "robot-sim: disk for the sweep: about %s at most (%u runs at a time of %s each, %u "
            "kept failing runs of %s, %u results of 1 kB%s)\n",
            megabytes(most).c_str(), std::min(jobs, runs), megabytes(whole).c_str(), keep,
            megabytes(kept).c_str(), runs, w.camera.present ? "; camera frames not counted" : "");
}

bool parse_seeds(const std::string &s, unsigned &a, unsigned &b) {
    char *end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 10), y = x;
    if (end == s.c_str() || s[0] == '-')
        return false;
    if (*end == '-') {
        const char *p = end + 1;
        if (!isdigit((unsigned char)*p))
            return false;
        y = strtoul(p, &end, 10);
    }
    if (*end != '\0' || x > 2147483647 || y > 2147483647 || y < x)
        return false;
    a = (unsigned)x;
    b = (unsigned)y;
    return true;
}

} // namespace

int sweep(const SweepOptions &given) {
    SweepOptions opt = given;
    World w;
    try {
        w = world_load(opt.world, opt.realism); // a world it cannot use stops it here
        for (const auto &s : opt.settings)
            world_setting(w, s);
    } catch (const WorldError &e) {
        fprintf(stderr, "robot-sim: %s: %s\n", opt.world.c_str(), e.what());
        return 2;
    }
    if (!make_dirs(opt.out)) {
        fprintf(stderr, "robot-sim: cannot make the output folder %s: %s\n", opt.out.c_str(),
                strerror(errno));
        return 2;
    }
    unsigned jobs = opt.jobs > 0 ? (unsigned)opt.jobs
                    : opt.part   ? 1u
                                 : std::max(1u, std::thread::hardware_concurrency());
    if (opt.list) {
        // Each line runs its seed as a part of this sweep, with every option.
        print_disk_estimate(opt, w, std::max(1u, std::thread::hardware_concurrency()));
        for (uint64_t s = opt.first; s <= opt.last; s++) {
            std::string line;
            for (const auto &a : sweep_args(opt, (unsigned)s))
                line += (line.empty() ? "" : " ") + shell_quote(a);
            printf("%s\n", line.c_str());
        }
        return 0;
    }
    if (opt.collect)
        read_labels(opt);
    else if (!opt.part)
        print_disk_estimate(opt, w, jobs);
    auto t0 = std::chrono::steady_clock::now();
    if (!opt.collect) {
        adopt_orphans();
        sweep_signals_catch();
        run_all(opt, jobs, t0);
    }
    if (int sig = g_interrupt) {
        // The runs done so far; `--collect` completes the summary once the
        // rest are run (as --list prints them).
        if (!opt.part)
            summarise(opt,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                      jobs, sig);
        fprintf(stderr, "robot-sim: sweep interrupted by %s; its runs were ended\n",
                signal_name(sig).c_str());
        return 128 + sig;
    }
    if (opt.part) {
        write_labels(opt);
        bool all = true;
        for (uint64_t s = opt.first; s <= opt.last; s++)
            all = all && read_run(opt, (unsigned)s).status == 0;
        return all ? 0 : 1;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return summarise(opt, wall, jobs);
}

int sweep_main(int argc, char **argv) {
    SweepOptions opt;
    bool seeds = false;
    int i = 0;
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "robot-sim: %s needs a value\n%s", a.c_str(), kSweepUsage);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--") {
            i++;
            break;
        } else if (a == "--world") {
            opt.world = value();
        } else if (a == "--seeds") {
            const char *v = value();
            if (!parse_seeds(v, opt.first, opt.last)) {
                fprintf(stderr, "robot-sim: --seeds wants A-B (whole numbers, A <= B), not '%s'\n",
                        v);
                return 2;
            }
            seeds = true;
        } else if (a == "--jobs") {
            const char *v = value();
            char *end = nullptr;
            long n = strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || n < 1 || n > 1024) {
                fprintf(stderr, "robot-sim: --jobs wants 1 to 1024, not '%s'\n", v);
                return 2;
            }
            opt.jobs = (int)n;
        } else if (a == "--realism") {
            const char *v = value();
            if (std::find(realism_levels.begin(), realism_levels.end(), v) ==
                realism_levels.end()) {
                fprintf(stderr, "robot-sim: --realism wants none, typical or harsh, not '%s'\n", v);
                return 2;
            }
            opt.realism = v;
        } else if (a == "--setting") {
            opt.settings.push_back(value());
        } else if (a == "--until" || a == "--watchdog") {
            const char *v = value();
            char *end = nullptr;
            double d = strtod(v, &end);
            double most = a == "--until" ? 1e7 : 86400;
            if (end == v || *end != '\0' || !(d > 0) || d > most) {
                fprintf(stderr, "robot-sim: %s wants seconds greater than 0, not '%s'\n", a.c_str(),
                        v);
                return 2;
            }
            (a == "--until" ? opt.until : opt.watchdog) = d;
        } else if (a == "--no-plot") {
            opt.plot = false;
        } else if (a == "--no-report") {
            opt.report = false;
        } else if (a == "--mcap") {
            opt.mcap = true;
        } else if (a == "--robot-build") {
            opt.robot_build = value();
            if (!robot_build_readable(opt.robot_build))
                return 2;
        } else if (a == "--out") {
            opt.out = value();
        } else if (a == "--keep") {
            const char *v = value();
            char *end = nullptr;
            long n = strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || n < 0 || n > 1000000) {
                fprintf(stderr, "robot-sim: --keep wants 0 to 1000000 runs, not '%s'\n", v);
                return 2;
            }
            opt.keep = (int)n;
        } else if (a == "--list") {
            opt.list = true;
        } else if (a == "--part") {
            opt.part = true;
        } else if (a == "--collect") {
            opt.collect = true;
        } else if (a == "--help" || a == "-h") {
            fputs(kSweepUsage, stdout);
            return 0;
        } else {
            fprintf(stderr, "robot-sim: unknown option '%s'\n%s", a.c_str(), kSweepUsage);
            return 2;
        }
    }
    for (; i < argc; i++)
        opt.argv.push_back(argv[i]);
    if (opt.world.empty() || !seeds || (opt.argv.empty() && !opt.collect) ||
        (int)opt.list + (int)opt.part + (int)opt.collect > 1) {
        fputs(kSweepUsage, stderr);
        return 2;
    }
    return sweep(opt);
}

} // namespace sim
