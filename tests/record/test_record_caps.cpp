// The recorder's caps on a long run: the run's file never passes its cap,
// the oldest camera frames go first and every other event stays until
// they alone fill it, and the folder's oldest runs make room for a new one.
//
// The recorder starts from the environment before main(); the test sets it
// up and starts itself again with it.
#include "record.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

static int failures;

static void check(bool ok, const std::string &what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what.c_str());
        failures++;
    }
}

static const char *kOldRuns[] = {"patrol-20260101-000001.jsonl", "patrol-20260101-000002.jsonl",
                                 "patrol-20260101-000003.jsonl", "patrol-20260101-000004.jsonl"};

// Four older runs of 1 MiB each, oldest first by their times, and a file
// of another kind that is no run.
static void make_folder(const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    std::string mib(1 << 20, 'x');
    for (int i = 0; i < 4; i++) {
        std::string path = dir + "/" + kOldRuns[i];
        std::ofstream(path) << mib;
        struct utimbuf when = {1000000 + i * 100, 1000000 + i * 100};
        utime(path.c_str(), &when);
    }
    std::ofstream(dir + "/notes.txt") << "kept";
}

static std::vector<std::string> folder(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

static bool has(const std::vector<std::string> &names, const std::string &name) {
    for (const auto &n : names)
        if (n == name)
            return true;
    return false;
}

static long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The frames in the run's file: kept (with their image) and dropped;
// false when a dropped one comes after a kept one.
static bool frames_in(const std::string &run, int &kept, int &dropped) {
    std::ifstream in(run);
    std::string line;
    bool oldest_first = true;
    while (std::getline(in, line))
        if (line.find("\"ev\":\"frame\"") != std::string::npos) {
            bool gone = line.find("\"dropped\":1") != std::string::npos;
            oldest_first = oldest_first && !(gone && kept > 0);
            (gone ? dropped : kept)++;
        }
    return oldest_first;
}

int main(int argc, char **argv) {
    (void)argc;
    if (!getenv("ROBOT_RECORD")) {
        char dir[] = "/tmp/record-caps-XXXXXX";
        if (!mkdtemp(dir))
            return 2;
        make_folder(std::string(dir) + "/runs");
        setenv("ROBOT_RECORD", (std::string(dir) + "/runs").c_str(), 1);
        setenv("ROBOT_RECORD_RUN_MB", "1", 1);
        setenv("ROBOT_RECORD_FOLDER_MB", "3", 1);
        execv("/proc/self/exe", argv);
        return 2;
    }
    std::string dir = getenv("ROBOT_RECORD");
    check(record_on == 1, "the recorder is on");
    // The folder: 4 MiB of old runs and a new run of up to 1 MiB under a
    // cap of 3: the two oldest runs are gone, the rest and the notes stay.
    std::vector<std::string> names = folder(dir);
    check(!has(names, kOldRuns[0]) && !has(names, kOldRuns[1]), "the two oldest runs removed");
    check(has(names, kOldRuns[2]) && has(names, kOldRuns[3]), "the two newest old runs kept");
    check(has(names, "notes.txt"), "a file that is no run is left alone");
    std::string run;
    for (const auto &n : names)
        if (n.rfind("test_record_caps-", 0) == 0)
            run = dir + "/" + n;
    check(!run.empty(), "the new run's file is named by the program");

    // Frames of noise (PNG cannot make them small) between numbered events:
    // far more than the cap holds.
    std::vector<uint8_t> pixels(160 * 120 * 3);
    srand(1);
    for (int i = 0; i < 60; i++) {
        for (auto &p : pixels)
            p = (uint8_t)rand();
        record_frame(pixels.data(), 160, 120, 3, 160 * 3);
        for (int k = 0; k < 20; k++)
            if (record_begin("tick") == 0) {
                record_int("n", i * 20 + k);
                record_end();
            }
    }
    record_flush(-1);
    long long size = file_size(run);
    check(size > 0 && size <= (1 << 20),
          "the run keeps its cap with frames: " + std::to_string(size));
    int kept = 0, dropped = 0;
    check(frames_in(run, kept, dropped), "the frames dropped are the oldest");
    check(dropped > 0 && kept > 0 && kept + dropped == 60,
          "frames: " + std::to_string(kept) + " kept, " + std::to_string(dropped) + " dropped");
    // Then events alone, until they fill it.
    for (int n = 1200; n < 40000; n++)
        if (record_begin("tick") == 0) {
            record_int("n", n);
            record_end();
        }
    record_flush(-1);
    size = file_size(run);
    check(size > 0 && size <= (1 << 20),
          "the run keeps its cap with events: " + std::to_string(size));

    // Every tick is there, in order, up to where the file filled (the
    // frames made room for them); the dropped frames were the oldest.
    std::ifstream in(run);
    std::string line, last;
    int next = 0, full = 0;
    bool kept_seen = false, order = true;
    kept = dropped = 0;
    while (std::getline(in, line)) {
        last = line;
        if (line.find("\"ev\":\"tick\"") != std::string::npos) {
            int n = atoi(line.c_str() + line.find("\"n\":") + 4);
            order = order && n == next;
            next = n + 1;
        } else if (line.find("\"ev\":\"frame\"") != std::string::npos) {
            bool gone = line.find("\"dropped\":1") != std::string::npos;
            (gone ? dropped : kept)++;
            order = order && !(gone && kept_seen);
            kept_seen = kept_seen || !gone;
        } else if (line.find("\"ev\":\"full\"") != std::string::npos) {
            full++;
        }
    }
    check(order, "ticks in order with none missing, dropped frames before kept ones");
    check(kept == 0 && dropped == 60, "every frame made room for the events");
    check(next > 1200, "ticks after the frames kept: up to " + std::to_string(next));
    check(full == 1 && last.find("\"ev\":\"full\"") != std::string::npos,
          "the file ends with one line that says it is full");
    if (failures == 0)
        printf("caps held: %lld bytes, %d ticks, the frames dropped for them\n", size, next);
    return failures == 0 ? 0 : 1;
}
