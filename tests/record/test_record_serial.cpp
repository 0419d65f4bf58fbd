// The serial line's calls and the sleeps between them as the recorder
// folds them (the polls of what waits ride with the bytes read or sent
// after them, what is sent straight after an answer with the answer, a
// sleep with the call after it) and as a replay answers
// them: each case records a script of calls, replays a script
// against the recording and checks the verdict. The replay hands back
// every recorded answer in its place, and a script that polls where the
// recorded one read, or reads where it polled, differs there.
//
// The recorder and the replay start from the environment before main():
// each run of a script is this program started again.
#include "record.h"

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static const int kFd = 4;

// A script: calls on the line, "a7" a poll that finds 7 bytes waiting,
// "g65" a byte read (65, -1 for none), "p5" a byte sent, "s10" a sleep.
// Recording, the answers are the script's; replaying, each answer the
// replay gives must be the script's. Exit status 3 when one is not.
static int run_script(const char *script, bool replay) {
    std::istringstream in(script);
    std::string call;
    while (in >> call) {
        int v = atoi(call.c_str() + 1);
        int got = v;
        if (call[0] == 'a')
            got = replay ? replay_serial_avail(kFd) : (record_serial_avail(kFd, v), v);
        else if (call[0] == 'g')
            got = replay ? replay_serial_byte(0, kFd, 0) : (record_serial_byte(0, kFd, v), v);
        else if (call[0] == 'p' && replay)
            replay_serial_byte(1, kFd, v);
        else if (call[0] == 'p')
            record_serial_byte(1, kFd, v);
        else if (call[0] == 's' && replay) {
            int64_t us[] = {v};
            replay_call("sleep", us, 1, NULL);
        } else if (call[0] == 's') {
            record_sleep(v);
        }
        if (got != v) {
            fprintf(stderr, "%s: answered %d, recorded %d\n", call.c_str(), got, v);
            return 3;
        }
    }
    return 0;
}

struct Case {
    const char *what;
    const char *recorded, *replayed;
    int lines;                             // the recording's events of the line and its sleeps
    const char *verdict;                   // how the verdict starts
    const char *recorded_call, *sent_call; // for a difference
};

static const Case kCases[] = {
    {"an answer read after its poll, a poll before a command", "a7 g128 g0 g96 a0 p128 p2 s50000",
     "a7 g128 g0 g96 a0 p128 p2 s50000", 2, "replay: same", "", ""},
    {"polls with no byte after them", "a3 s10 a0 a0 s10 a0 g-1 s10", "a3 s10 a0 a0 s10 a0 g-1 s10",
     6, "replay: same", "", ""},
    {"bytes read one poll each (a line cleared)", "a2 g1 a1 g2 a0 s10", "a2 g1 a1 g2 a0 s10", 4,
     "replay: same", "", ""},
    {"a read without the recorded poll", "a7 g1 g2 s10", "g1 g2 s10", 2, "replay: differs",
     "recorded: serial_avail fd 4 r 7", "sent:     serial_get fd 4"},
    {"a poll more than recorded", "a7 g1 s10", "a7 a7 g1 s10", 2, "replay: differs",
     "recorded: serial_get fd 4 after serial_avail [7] [1]", "sent:     serial_avail fd 4"},
    {"another byte sent after the poll", "a0 p5 p6 s10", "a0 p5 p7 s10", 2, "replay: differs",
     "recorded: serial_put fd 4 byte 2 of 2 [6]", "sent:     serial_put fd 4 [7]"},
    {"a sleep where the recording polls", "s10 a0 s10", "s10 s10", 2, "replay: differs",
     "recorded: serial_avail fd 4 r 0", "sent:     sleep us 10"},
    {"a sleep of another length", "p1 s10 a0", "p1 s20 a0", 2, "replay: differs",
     "recorded: sleep us 10", "sent:     sleep us 20"},
    {"a call where the recording sleeps", "s10 a0", "a0", 1, "replay: differs",
     "recorded: sleep us 10", "sent:     serial_avail fd 4"},
    {"another command sent after the answer", "a7 g1 g2 a0 p5 p6 s10", "a7 g1 g2 a0 p5 p9 s10", 2,
     "replay: differs", "recorded: serial_put fd 4 byte 2 of 2 [6]",
     "sent:     serial_put fd 4 [9]"},
    {"a read where the recording sends after its answer", "a7 g1 g2 a0 p5 p6 s10", "a7 g1 g2 a0 g3",
     2, "replay: differs", "recorded: serial_put fd 4 byte 1 of 2 [5]",
     "sent:     serial_get fd 4"},
    {"a command without the poll after the answer", "a7 g1 g2 a0 p5 p6 s10", "a7 g1 g2 p5 p6 s10",
     2, "replay: differs", "recorded: serial_avail fd 4 r 0", "sent:     serial_put fd 4 [5]"},
    {"two sleeps in a row", "s10 s20 a0 s30", "s10 s20 a0 s30", 3, "replay: same", "", ""},
};

static std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// This program again with `mode` and `script`, the environment given; its
// exit status.
static int run_self(const char *mode, const char *script, const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &e : env)
            putenv(strdup(e.c_str()));
        execl("/proc/self/exe", "test_record_serial", mode, script, (char *)NULL);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

static std::string only_file(const std::string &dir) {
    std::string found;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            found = dir + "/" + e->d_name;
    if (d)
        closedir(d);
    return found;
}

// The recording's events of the line and its sleeps (not its header).
static int line_events(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find("\"ev\":\"serial_") != std::string::npos ||
             line.find("\"ev\":\"sleep\"") != std::string::npos;
    return n;
}

// Numbers as the recorder writes them (two digits at a time), read back.
static const int64_t kNumbers[] = {0,    7,         9,         10,         99,         100, 101,
                                   999,  1000,      65535,     1234567,    4294967296, -1,  -10,
                                   -101, INT64_MAX, INT64_MIN, 1000000000, 9999999999};

static int check_numbers(const std::string &dir) {
    std::string runs = dir + "/numbers";
    if (run_self("numbers", "", {"ROBOT_RECORD=" + runs}) != 0)
        return 1;
    std::ifstream in(only_file(runs));
    std::string line;
    size_t i = 0;
    int failures = 0;
    const std::string field = "\"ev\":\"number\",\"v\":";
    while (std::getline(in, line)) {
        size_t at = line.find(field);
        if (at == std::string::npos)
            continue;
        long long v = strtoll(line.c_str() + at + field.size(), NULL, 10);
        if (i >= sizeof kNumbers / sizeof kNumbers[0] || v != kNumbers[i]) {
            fprintf(stderr, "FAILED: number %zu written as %s\n", i, line.c_str());
            failures++;
        }
        i++;
    }
    if (i != sizeof kNumbers / sizeof kNumbers[0]) {
        fprintf(stderr, "FAILED: %zu numbers read back\n", i);
        failures++;
    }
    return failures;
}

static int check_case(const Case &c, const std::string &dir) {
    std::string runs = dir + "/runs", verdict = dir + "/verdict.txt";
    unsetenv("ROBOT_REPLAY");
    int rc = run_self("record", c.recorded, {"ROBOT_RECORD=" + runs});
    std::string file = only_file(runs);
    if (rc != 0 || file.empty()) {
        fprintf(stderr, "FAILED: %s: the script was not recorded (%d)\n", c.what, rc);
        return 1;
    }
    int lines = line_events(file);
    rc = run_self("replay", c.replayed,
                  {"ROBOT_RECORD=", "ROBOT_REPLAY=" + file, "ROBOT_REPLAY_REPORT=" + verdict});
    std::string text = read_file(verdict);
    bool same = strcmp(c.verdict, "replay: same") == 0;
    bool ok = lines == c.lines && text.rfind(c.verdict, 0) == 0 && rc == (same ? 0 : 1) &&
              text.find(c.recorded_call) != std::string::npos &&
              text.find(c.sent_call) != std::string::npos;
    if (!ok)
        fprintf(stderr,
                "FAILED: %s: %d events (expected %d), exit %d, verdict:\n%s\nrecording:\n%s",
                c.what, lines, c.lines, rc, text.c_str(), read_file(file).c_str());
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "record") == 0)
        return record_on ? run_script(argv[2], false) : 2;
    if (argc == 3 && strcmp(argv[1], "replay") == 0)
        return replay_on ? run_script(argv[2], true) : 2; // its end is the replay's verdict
    if (argc == 3 && strcmp(argv[1], "numbers") == 0) {
        for (int64_t v : kNumbers)
            if (record_begin("number") == 0) {
                record_int("v", v);
                record_end();
            }
        return record_on ? 0 : 2;
    }
    int failures = 0, n = 0;
    for (const auto &c : kCases) {
        char dir[] = "/tmp/record-serial-XXXXXX";
        if (!mkdtemp(dir))
            return 2;
        failures += check_case(c, dir);
        n++;
        std::string rm = std::string("rm -rf '") + dir + "'";
        if (system(rm.c_str()) != 0)
            return 2;
    }
    char dir[] = "/tmp/record-serial-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    failures += check_numbers(dir);
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0)
        return 2;
    printf("%d serial scripts recorded and replayed, and the numbers read back: %d failed\n", n,
           failures);
    return failures == 0 ? 0 : 1;
}
