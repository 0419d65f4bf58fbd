// Speed of robot-sim: the real-time factor (simulated seconds per wall
// second) of each program in its world, robot-sim's start-up, how the cost
// grows with things out of the robot's way, and the round trip of a bare
// socket pair beside it. Each figure is printed with its target.
//
// digit_tour's stage windows are drawn nowhere (robot-sim's default).
//
//   bench_sim_rtf [--doc NAME]   also writes what it prints into
//                                docs/measurements.md's block NAME
#include "doc_out.h"
#include "exec_quiet.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kSrc = ROBOT_SOURCE_DIR;
const std::string kBin = ROBOT_SIM_BIN;
const std::string kOut = ROBOT_BENCH_OUT;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the command with its output to /dev/null; the wall time, or a
// negative value when it failed.
double timed(const std::vector<std::string> &argv) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        bench_exec_quiet(argv);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double wall = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Simulated time of the trace's last record.
double trace_end(const std::string &trace) {
    size_t at = trace.rfind("{\"t\":");
    return at == std::string::npos ? 0 : atof(trace.c_str() + at + 5);
}

struct Result {
    double wall = -1, median = -1, simulated = 0; // the best and the middle run's wall time
    std::string trace;
    double rtf() const {
        return wall > 0 ? simulated / wall : 0;
    }
};

// One run of robot-sim; the best and the median of `repeat` runs.
Result run_sim(const std::string &world, const std::string &program, const std::string &until,
               const std::string &out, int repeat = 3) {
    std::vector<std::string> argv = {ROBOT_SIM, "--quiet", "--no-plot", "--no-report",
                                     "--world", world,     "--out",     out};
    if (!until.empty()) {
        argv.push_back("--until");
        argv.push_back(until);
    }
    argv.push_back("--");
    argv.push_back(program);
    Result r;
    std::vector<double> walls;
    for (int i = 0; i < repeat; i++) {
        double wall = timed(argv);
        if (wall < 0)
            return Result{};
        walls.push_back(wall);
    }
    std::sort(walls.begin(), walls.end());
    r.wall = walls.front();
    r.median = walls[walls.size() / 2];
    r.trace = read_file(out + "/trace.jsonl");
    r.simulated = trace_end(r.trace);
    return r;
}

int met = 0, missed = 0;

void verdict(bool ok) {
    printf("  %s\n", ok ? "met" : "MISSED");
    (ok ? met : missed)++;
}

void report_rtf(const char *name, const Result &r, double target) {
    printf("%-28s %7.1f s simulated in %6.3f s: real-time factor %7.0f (target >= %.0f)", name,
           r.simulated, r.wall, r.rtf(), target);
    verdict(r.rtf() >= target);
}

// A bare SOCK_SEQPACKET socket pair: a 24-byte request and a 24-byte reply
// per round trip, as the old record protocol sent them.
double socket_round_trip_us(int n) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        return -1;
    char buf[64] = {0};
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < n; i++)
            if (send(sv[1], buf, 24, 0) != 24 || read(sv[1], buf, sizeof buf) <= 0)
                _exit(1);
        _exit(0);
    }
    for (int i = 0; i < n; i++)
        if (recv(sv[0], buf, sizeof buf, 0) <= 0 || send(sv[0], buf, 24, 0) != 24)
            break;
    waitpid(pid, nullptr, 0);
    close(sv[0]);
    close(sv[1]);
    return seconds_since(start) / n * 1e6;
}

// The world with `n` more things outside the field where no ray, no
// footprint and no view reaches them: boxes well beyond the rangers' reach,
// cards behind the walls in the diagonal the robot's views never take.
std::string crowded(const std::string &world, const char *what, int n, const std::string &path) {
    json w = json::parse(read_file(world));
    double width = w["field"]["width"], height = w["field"]["height"];
    double rx = w["robot"]["x"], ry = w["robot"]["y"];
    for (int i = 0; i < n; i++) {
        if (std::string(what) == "boxes") {
            double x = width + 1000 + 40 * (i % 40), y = -1000 - 40 * (i / 40);
            w["boxes"].push_back({{"x", x}, {"y", y}, {"width", 20}, {"depth", 20}});
        } else {
            double deg = 40 + (i % 11), d = std::hypot(width, height) + 40 * (i / 11);
            double x = rx + d * std::cos(deg * M_PI / 180), y = ry + d * std::sin(deg * M_PI / 180);
            w["cards"].push_back({{"x", x}, {"y", y}, {"facing", deg + 180}, {"digit", i % 10}});
        }
    }
    std::ofstream(path) << w.dump(1);
    return path;
}

// Medians: the ratio of two best runs swings with the machine's noise.
void report_scaling(const char *name, const Result &plain, const Result &full) {
    double ratio = plain.median > 0 && full.median > 0 ? full.median / plain.median : 0;
    // Trace lines other than the start name the same events at the same times.
    bool same = full.trace == plain.trace;
    printf("%-28s %.2f times the plain world's wall time (target <= 1.30), trace %s", name, ratio,
           same ? "identical" : "DIFFERS");
    verdict(ratio > 0 && ratio <= 1.3 && same);
}

// The CPUs the bench may use (taskset's).
int allowed_cpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

} // namespace

int main(int argc, char **argv) {
    bench_doc doc;
    if (argc > 1 &&
        (argc != 3 || std::string(argv[1]) != "--doc" || !bench_doc_open(doc, argv[2]))) {
        fprintf(stderr, "usage: bench_sim_rtf [--doc NAME]\n");
        return 2;
    }
    if (system(("mkdir -p " + kOut).c_str()) != 0)
        return 1;
    const std::string patrol = kSrc + "/worlds/patrol.json";
    printf("bench_sim_rtf on %d CPUs, load %s\n", allowed_cpus(), bench_load().c_str());

    double rt = socket_round_trip_us(20000);
    printf("IPC floor: one round trip over a bare socket pair %.2f us\n", rt);

    report_rtf("patrol, 600 s", run_sim(patrol, kBin + "/patrol", "600", kOut + "/patrol"), 5000);
    report_rtf("roam, 600 s", run_sim(patrol, kBin + "/roam", "600", kOut + "/roam"), 5000);
    // The world's scripted peer hangs up at 19 s and the program ends; for
    // ten minutes the peer speaks from its view instead.
    json mission = json::parse(read_file(kSrc + "/worlds/fetch_mission.json"));
    mission["peer"].erase("script");
    mission.erase("expect");
    std::ofstream(kOut + "/fetch_mission.json") << mission.dump(1);
    report_rtf("fetch_mission, 600 s",
               run_sim(kOut + "/fetch_mission.json", kBin + "/fetch_mission", "600",
                       kOut + "/fetch_mission"),
               3000);
    Result tour = run_sim(kSrc + "/worlds/digit_tour.json", kBin + "/digit_tour", "",
                          kOut + "/digit_tour", 5);
    report_rtf("digit_tour, its world", tour, 15);

    // A world without expectations: /bin/true asks for nothing.
    std::ofstream(kOut + "/start.json") << "{\"name\": \"start-up\", \"robot\": {\"x\": 100, "
                                           "\"y\": 100, \"heading\": 0}, \"until\": 1}\n";
    double start = -1;
    for (int i = 0; i < 5; i++) {
        double wall = timed({ROBOT_SIM, "--quiet", "--no-plot", "--no-report", "--world",
                             kOut + "/start.json", "--out", kOut + "/start", "--", "/bin/true"});
        if (wall >= 0 && (start < 0 || wall < start))
            start = wall;
    }
    printf("%-28s %.1f ms (target <= 25)", "start-up, /bin/true", start * 1e3);
    verdict(start >= 0 && start <= 0.025);

    Result plain = run_sim(patrol, kBin + "/patrol", "120", kOut + "/plain", 5);
    Result boxes = run_sim(crowded(patrol, "boxes", 1000, kOut + "/boxes.json"), kBin + "/patrol",
                           "120", kOut + "/boxes", 5);
    report_scaling("patrol, 1000 boxes away", plain, boxes);
    Result cards =
        run_sim(crowded(kSrc + "/worlds/digit_tour.json", "cards", 1000, kOut + "/cards.json"),
                kBin + "/digit_tour", "", kOut + "/cards", 5);
    report_scaling("digit_tour, 1000 cards away", tour, cards);

    printf("%d of %d targets met; load %s\n", met, met + missed, bench_load().c_str());
    if (bench_doc_close(doc) != 0) {
        fprintf(stderr, "bench_sim_rtf: could not write block %s\n", argv[2]);
        return 1;
    }
    return missed == 0 ? 0 : 1;
}
