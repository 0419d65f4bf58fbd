// What the recorder costs, side by side with it off:
//  - patrol's CPU, its robot build on the kernel emulation in its world
//    under robot-sim (which answers in lockstep, so the program runs flat
//    out), with ROBOT_RECORD unset and set, in alternating runs: with
//    robot-sim and the program on one CPU, where the program's CPU is its
//    own work (the target is for this one), and free to run on any, where
//    it also holds the program's spins while robot-sim answers;
//  - the time the recorder adds to each camera frame of digit_tour: the
//    frame (PNG) and the image files the pipeline writes after it, at the
//    camera sizes 320x240 and 640x480.
//  - the size of a recording per simulated minute of each program in its
//    world (the sim builds; a recording of the robot build has the same
//    events).
#include "doc_out.h"
#include "record.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Where patrol records: RECORD_DIR when given (a folder on the disk the
// robot would write to), else the bench's output folder.
const char *record_dir() {
    const char *d = getenv("RECORD_DIR");
    return d && d[0] ? d : ROBOT_BENCH_OUT "/recordings";
}

// The CPU robot-sim and the program share in the runs on one CPU: the
// last this bench may run on.
int one_cpu() {
    cpu_set_t set;
    int last = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set))
                last = c;
    return last;
}

// patrol's robot build on the kernel emulation in its world for `until`
// simulated seconds, under robot-sim (on CPU `cpu`, or any for -1): the
// CPU time the program itself used, read from its CPU clock until it ends
// (every 1 ms).
double patrol_cpu(bool record, int until, int cpu) {
    std::string out = ROBOT_BENCH_OUT "/sim", seconds = std::to_string(until);
    pid_t sim = fork();
    if (sim == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (cpu >= 0 && sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(126);
        if (record)
            setenv("ROBOT_RECORD", record_dir(), 1);
        else
            unsetenv("ROBOT_RECORD");
        execl(ROBOT_SIM, "robot-sim", "--world", ROBOT_SOURCE_DIR "/worlds/patrol.json", "--until",
              seconds.c_str(), "--quiet", "--no-plot", "--no-report", "--out", out.c_str(),
              "--robot-build", ROBOT_KERNEL_EMU, "--", ROBOT_PATROL, (char *)nullptr);
        _exit(127);
    }
    std::string children =
        "/proc/" + std::to_string(sim) + "/task/" + std::to_string(sim) + "/children";
    pid_t program = 0;
    clockid_t clock;
    double used = -1;
    for (;;) {
        int status;
        if (waitpid(sim, &status, WNOHANG) == sim)
            break;
        if (program == 0) {
            FILE *f = fopen(children.c_str(), "r");
            if (f && fscanf(f, "%d", &program) == 1 && clock_getcpuclockid(program, &clock) != 0)
                program = 0;
            if (f)
                fclose(f);
        }
        struct timespec t;
        if (program > 0 && clock_gettime(clock, &t) == 0)
            used = t.tv_sec + t.tv_nsec / 1e9;
        usleep(1000);
    }
    return used;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool patrol_missed;

// Off and on in turn, `runs` times each: the ratio of the medians, and of
// the best runs, which is returned (what else runs on the machine only
// ever slows a run, and it comes and goes while the bench runs).
double patrol_ratio(int until, int cpu, const char *what) {
    const int runs = 11;
    std::vector<double> off, on;
    for (int i = 0; i < runs; i++) {
        double a = patrol_cpu(false, until, cpu), b = patrol_cpu(true, until, cpu);
        if (a <= 0 || b <= 0) {
            fprintf(stderr, "bench_record_cost: patrol's CPU could not be read\n");
            exit(1);
        }
        off.push_back(a);
        on.push_back(b);
    }
    double a = median(off), b = median(on);
    double best_a = *std::min_element(off.begin(), off.end());
    double best_b = *std::min_element(on.begin(), on.end());
    printf("  %s: CPU with the recorder off %.3f s, on %.3f s (medians of %d): ratio on/off %.3f; "
           "best runs %.3f s and %.3f s: %.3f\n",
           what, a, b, runs, b / a, best_a, best_b, best_b / best_a);
    return best_b / best_a;
}

void patrol_cost() {
    const int until = 3000, cpu = one_cpu();
    printf("patrol's robot build on the kernel emulation, %d simulated s of its world:\n", until);
    std::string shared = "robot-sim and patrol on CPU " + std::to_string(cpu);
    double ratio = patrol_ratio(until, cpu, shared.c_str());
    patrol_ratio(until, -1,
                 "each on any CPU (patrol's CPU holds its spins while robot-sim answers)");
    printf("  target: at most 1.05 on one CPU, where patrol's CPU is its own work (the best "
           "runs): %s\n",
           ratio <= 1.05 ? "met" : "missed");
    patrol_missed = ratio > 1.05;
}

// What the figures were measured on: the build machine, not the robot.
void machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "(unknown)";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    struct utsname u;
    uname(&u);
    printf("measured on %s, %s, %ld CPUs, load average %s (not on a Raspberry Pi: none was at "
           "hand)\n",
           u.machine, model.c_str(), sysconf(_SC_NPROCESSORS_ONLN), bench_load().c_str());
}

// The recording of a sim build's run in its world under robot-sim (600 s
// at most): bytes per simulated minute.
void size_per_minute(const char *program, const char *world) {
    std::string dir = std::string(ROBOT_BENCH_OUT "/size-") + program;
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0)
        exit(2);
    pid_t sim = fork();
    if (sim == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("ROBOT_RECORD", dir.c_str(), 1);
        std::string bin = std::string(ROBOT_SIM_BIN "/") + program;
        std::string w = std::string(ROBOT_SOURCE_DIR "/worlds/") + world;
        execl(ROBOT_SIM, "robot-sim", "--world", w.c_str(), "--until", "600", "--quiet",
              "--no-plot", "--no-report", "--out", (dir + "-sim").c_str(), "--", bin.c_str(),
              (char *)nullptr);
        _exit(127);
    }
    int status;
    waitpid(sim, &status, 0);
    std::string find = "cat '" + dir + "'/*.jsonl | wc -c; tail -n 1 '" + dir +
                       "'/*.jsonl | sed 's/^{\"t\":\\([0-9]*\\).*/\\1/'";
    FILE *f = popen(find.c_str(), "r");
    long long bytes = 0, last_us = 0;
    if (!f || fscanf(f, "%lld %lld", &bytes, &last_us) != 2 || last_us <= 0) {
        fprintf(stderr, "bench_record_cost: no recording of %s\n", program);
        exit(1);
    }
    pclose(f);
    printf("  %-14s %-20s %7.1f s recorded, %9lld bytes: %7.0f kB per minute\n", program, world,
           last_us / 1e6, bytes, bytes / (last_us / 6e7) / 1000);
}

// One event as the recorder writes most of them (a call, two inputs and
// its result), in the bench's own recording: nanoseconds each.
void event_cost() {
    const int n = 1000000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        record_call("i2c_read", "fd", 5, "reg", 3, NULL, 0, i & 255);
        if (i % 20 == 0)
            record_flush(50000); // a sleep's flush, as patrol's loop has them
    }
    record_flush(-1);
    double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        n;
    printf("one event (a call, two inputs and its result), written to the file: %.0f ns\n", ns);
}

// The pipeline's images of one frame, as the program writes them.
std::vector<std::string> stage_files(const cv::Mat &frame) {
    cv::Mat grey, blur, binary;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blur, cv::Size(5, 5), 0);
    cv::threshold(blur, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::string> files;
    const cv::Mat *images[] = {&frame, &grey, &blur, &binary, &binary, &binary};
    for (const cv::Mat *m : images) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", *m, bytes);
        files.emplace_back(bytes.begin(), bytes.end());
    }
    return files;
}

void frame_cost(int width, int height) {
    // A camera-like frame: a gradient, a card and some noise.
    cv::Mat frame(height, width, CV_8UC3);
    cv::randn(frame, cv::Scalar(120, 120, 120), cv::Scalar(12, 12, 12));
    cv::rectangle(frame, cv::Rect(width / 3, height / 4, width / 4, height / 2),
                  cv::Scalar(240, 240, 240), cv::FILLED);
    std::vector<std::string> files = stage_files(frame);
    const int n = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        record_frame(frame.data, frame.cols, frame.rows, 3, frame.step);
        for (const auto &f : files)
            record_image("./img/img_stage.jpg", f);
        record_flush(-1);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count() /
                n;
    printf("digit_tour's frame %dx%d with its 6 image files: %.2f ms added per frame\n", width,
           height, ms);
}

} // namespace

// bench_record_cost [--doc NAME]: with --doc, what it prints goes also into
// the block NAME of docs/measurements.md (scripts/doc-block). Exit status 1
// when patrol's ratio misses its target.
int main(int argc, char **argv) {
    if (!record_on) {
        // The recorder starts before main(): started again with it on, into
        // a folder that is there (once: a recorder that still does not
        // start ends the bench).
        if (getenv("ROBOT_RECORD") || system("mkdir -p '" ROBOT_BENCH_OUT "/frames'") != 0) {
            fprintf(stderr, "bench_record_cost: the recorder does not start\n");
            return 2;
        }
        setenv("ROBOT_RECORD", ROBOT_BENCH_OUT "/frames", 1);
        setenv("ROBOT_RECORD_RUN_MB", "99999", 1);
        setenv("ROBOT_RECORD_FOLDER_MB", "99999", 1);
        execv("/proc/self/exe", argv);
        return 2;
    }
    bench_doc doc;
    if (argc > 1 &&
        (argc != 3 || std::string(argv[1]) != "--doc" || !bench_doc_open(doc, argv[2]))) {
        fprintf(stderr, "usage: bench_record_cost [--doc NAME]\n");
        return 2;
    }
    unsetenv("ROBOT_RECORD_RUN_MB");
    unsetenv("ROBOT_RECORD_FOLDER_MB");
    machine();
    patrol_cost();
    event_cost();
    frame_cost(320, 240);
    frame_cost(640, 480);
    printf("recordings of the sim builds in their worlds (at most 600 simulated s):\n");
    const char *runs[][2] = {{"patrol", "patrol.json"},
                             {"roam", "patrol.json"},
                             {"digit_tour", "digit_tour.json"},
                             {"fetch_mission", "fetch_mission.json"},
                             {"signal_drive", "signal_drive.json"}};
    for (const auto &r : runs)
        size_per_minute(r[0], r[1]);
    if (bench_doc_close(doc) != 0)
        return 1;
    return patrol_missed ? 1 : 0;
}
