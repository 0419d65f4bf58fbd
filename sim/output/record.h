// What robot-sim tells: its own output (every program line with its
// simulated time, the decoded serial traffic, the simulator's notes), the
// trace file (one JSON object per line) and the program's raw output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace sim {

struct World;

// Builds one trace line: {"t":..,"ev":..., fields...}.
class TraceLine {
  public:
    TraceLine(int64_t t_us, const char *ev);
    TraceLine &num(const char *key, double v, int decimals = 3);
    TraceLine &integer(const char *key, long long v);
    TraceLine &text(const char *key, const std::string &v);
    TraceLine &boolean(const char *key, bool v);
    std::string str() const;
    // The line so far, without its closing brace.
    const std::string &body() const {
        return s_;
    }

  private:
    std::string s_;
};

std::string json_escape(const std::string &s);
// `s` as valid UTF-8: its well-formed characters as they stand, every other
// byte as the text \u00XX (as json_escape writes it).
std::string utf8_escaped(const std::string &s);

// What stands in a text for the bytes cut out of its middle.
std::string cut_mark(long long bytes);
// `s` with its middle cut out when longer than head + tail bytes, on
// character boundaries where it is UTF-8.
std::string cut_middle(const std::string &s, size_t head, size_t tail);

class Recorder {
  public:
    // `out` is robot-sim's standard output; files may be null.
    Recorder(FILE *out, FILE *trace, bool quiet);
    // Tags: "out" program's standard output, "err" its standard error,
    // "ctl<" a frame to the controller, "ctl>" a frame from it, "sim" notes.
    void say(int64_t t_us, const char *tag, const std::string &text);
    // While held, lines other than the program's own ("out", "err") wait for
    // release(): the program may have printed, before the message that made
    // them, output that robot-sim reads only at the program's next wait.
    void hold(bool on);
    void release();
    void trace(const TraceLine &line);
    // Counts the trace's lines for the `traced` expectations of `w` (none
    // when null) as they are written.
    void count_traced(const World *w) {
        world_ = w;
    }
    const std::vector<int> &traced() const {
        return traced_;
    }
    // A line of the program's output (stream 0 standard output, 1 error):
    // the first kOutputHead of a stream go into the trace as they come, the
    // last kOutputTail are held for trace_output_end(), and those between
    // are only counted, so that the trace stays small whatever the program
    // prints (stdout.raw and stderr.raw keep it all).
    void trace_output(int stream, const TraceLine &line);
    // Writes how many lines each stream left out and the lines held.
    void trace_output_end(int64_t t_us);
    static constexpr size_t kOutputHead = 5000, kOutputTail = 1000;
    // Whether say() prints anything: callers skip building what it would drop.
    bool talking() const {
        return !quiet_ && out_;
    }
    // Flushes both; a trace that cannot be written is noted as a failure.
    void flush();
    // Names the trace file in what write_failure() tells.
    void name_trace(const std::string &path);
    // Notes an output of the run that could not be written (the first one
    // is kept): a run whose trace or raw output is incomplete has no verdict.
    void write_failed(const std::string &file, const std::string &why);
    // "FILE: why" for the first output that failed; empty while all went well.
    const std::string &write_failure() const {
        return write_failure_;
    }

  private:
    void print(int64_t t_us, const char *tag, const std::string &text);
    void write(const std::string &body);

    FILE *out_;
    FILE *trace_;
    bool quiet_;
    bool holding_ = false;
    std::string trace_name_ = "trace.jsonl", write_failure_;
    const World *world_ = nullptr;
    std::vector<int> traced_;
    struct OutputCap {
        size_t lines = 0, left_out = 0;
        std::deque<std::pair<int64_t, std::string>> tail; // time, the line's body
    } output_[2];
    struct held_line {
        int64_t t_us;
        std::string tag, text;
    };
    std::vector<held_line> held_;
};

std::string fmt_time(int64_t t_us);

} // namespace sim
