// One run of a program under robot-sim: the child process, its output
// streams, the model it talks to, and the recognition peer's connection.
#pragma once

#include "expect.h"
#include "model.h"
#include "options.h"
#include "record.h"
#include "run_record.h"

#include "sim_protocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace sim {

bool make_dirs(const std::string &path);
std::string absolute(const std::string &path);
// Gives the run a network of its own; false when the system allows none.
bool isolate_network();
// Makes robot-sim the subreaper of what it starts: a process whose parent
// ends comes to robot-sim, not to init, so that nothing of a run escapes.
bool adopt_orphans();
// Kills every process robot-sim has started or adopted, their children
// too, and reaps them; `spare` (the program, whose status is still to be
// read) is left as it is.
void end_descendants(pid_t spare);
// The signal that interrupts robot-sim (SIGINT, SIGTERM, SIGHUP), 0 until
// one comes; it kills the program at once, and the run ends as it then does.
int interrupted();
// Tells the interrupt which process is the program.
void program_started(pid_t pid);

// Splits one output stream of the program into lines and keeps its raw
// bytes. Bytes are read whenever they come (so that the pipe never fills),
// but split and told only while the program is blocked in a request: then
// everything it printed before is in, and nothing more can come, so the
// order of the output is the same in every run. Simulated time does not
// move between two requests, so each line carries the time of the request.
struct LineStream {
    const char *tag = "out";
    int fd = -1;
    FILE *raw = nullptr;
    std::string raw_name;
    int raw_errno = 0; // the first write to the raw file that failed
    // The line being split: its first kLineHead bytes in `partial`, then
    // up to twice kLineTail in `tail`, and a count of the bytes cut out
    // between, so that a line of any length costs bounded memory.
    std::string unread, partial, tail;
    long long cut = 0;
    bool in_line = false;
    int64_t started_us = 0;
    bool open = true;
    int64_t read_total = 0;    // bytes read from the pipe so far
    int64_t flushed_total = 0; // of them, split and told
    static constexpr size_t kLineHead = 512 * 1024, kLineTail = 512 * 1024;
    // Bytes read and not yet split past which they are split at once, not
    // at the program's next request.
    static constexpr size_t kUnreadMax = 1 << 20;

    // Reads what is in the pipe (a read shorter than the buffer took all of
    // it, so no empty read follows), or all of it up to its end; stops early
    // once kUnreadMax bytes wait to be split (true then).
    bool read_some(bool to_end = false) {
        char buf[65536];
        while (open) {
            if (unread.size() >= kUnreadMax)
                return true;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                if (raw && fwrite(buf, 1, (size_t)n, raw) != (size_t)n && raw_errno == 0)
                    raw_errno = errno;
                unread.append(buf, (size_t)n);
                read_total += n;
                if (!to_end && (size_t)n < sizeof buf)
                    return false;
            } else if (n == 0) {
                open = false;
            } else if (errno != EINTR) {
                return false; // EAGAIN
            }
        }
        return false;
    }
    void flush(int64_t now, Recorder &rec, const World &w, RunResult &r) {
        flush_to(read_total, now, rec, w, r);
    }
    // Splits and tells the bytes up to the `mark`-th the program wrote.
    void flush_to(int64_t mark, int64_t now, Recorder &rec, const World &w, RunResult &r) {
        size_t n = (size_t)std::max<int64_t>(0, std::min(mark, read_total) - flushed_total);
        for (size_t i = 0; i < n;) {
            if (!in_line) {
                started_us = now;
                in_line = true;
            }
            const char *from = unread.data() + i;
            const char *end = static_cast<const char *>(memchr(from, '\n', n - i));
            size_t len = end ? (size_t)(end - from) : n - i;
            append(from, len);
            i += len;
            if (end) {
                emit(rec, w, r);
                i++;
            }
        }
        unread.erase(0, n);
        flushed_total += (int64_t)n;
        if (!open && unread.empty() && in_line)
            emit(rec, w, r);
    }
    void append(const char *from, size_t len) {
        if (tail.empty() && partial.size() < kLineHead) {
            size_t take = std::min(len, kLineHead - partial.size());
            partial.append(from, take);
            from += take;
            len -= take;
        }
        if (len == 0)
            return;
        tail.append(from, len);
        if (tail.size() > 2 * kLineTail) {
            cut += (long long)(tail.size() - kLineTail);
            tail.erase(0, tail.size() - kLineTail);
        }
    }
    // Opens the raw file; a failure is noted on `rec`.
    void open_raw(const std::string &path, Recorder &rec) {
        raw_name = path;
        raw = fopen(path.c_str(), "wbe");
        if (!raw)
            rec.write_failed(path, strerror(errno));
    }
    // Closes the raw file and notes on `rec` a write of it that failed.
    void close_raw(Recorder &rec) {
        if (raw && fclose(raw) != 0 && raw_errno == 0)
            raw_errno = errno;
        raw = nullptr;
        if (raw_errno != 0)
            rec.write_failed(raw_name, strerror(raw_errno));
    }
    void emit(Recorder &rec, const World &w, RunResult &r) {
        if (cut > 0)
            partial += cut_mark(cut);
        partial += tail;
        bool err = std::string(tag) == "err";
        rec.say(started_us, tag, partial);
        rec.trace_output(err, TraceLine(started_us, tag).text("text", partial));
        expect_printed(w, r, err, started_us, partial);
        partial.clear();
        tail.clear();
        cut = 0;
        in_line = false;
    }
};

class Session {
  public:
    Session(const Options &opt, const World &w, const std::string &out, Recorder &rec)
        : opt_(opt), w_(w), out_(out), rec_(rec), model_(w, rec) {
        out_stream_.tag = "out";
        err_stream_.tag = "err";
        until_us_ = (int64_t)std::llround((opt.until ? *opt.until : w.until) * 1e6);
    }

    int start(const std::vector<std::string> &argv);
    void loop();
    int finish();

  private:
    void advance(int64_t t_us);
    bool handle(const sim_request &q);
    void reply(int result, const char *text = nullptr);
    void publish_devices();
    void devices_now(sim_devices &d) const;
    int64_t still_until() const;
    void publish_forecasts();
    void check_still(int forecast);
    void signal_end();
    bool sleep_through(int64_t us);
    void peer_send_due();
    bool peer_connect();
    void peer_close(const char *why);
    void peer_reset();
    void peer_flush();
    int peer_waiting_fd() const;
    void pace();
    void check_progress();
    bool take_entry(sim_request &q);
    bool next_entry(sim_request &q);
    bool entry_waiting() const;
    void sleep_for_entry();
    bool child_ended() const;
    bool read_streams(); // true when there was output to read
    bool wait_output(int ms);
    void read_output(LineStream &s, bool to_end = false);
    void output_to(const sim_request &q);
    void write_views(int status);

    const Options &opt_;
    const World &w_;
    std::string out_;
    Recorder &rec_;
    Model model_;
    RunResult result_;
    pid_t pid_ = -1;
    int sock_ = -1;
    sim_shared *sh_ = nullptr; // the message log and the reply, shared with the program
    uint32_t seq_ = 0;         // sequence number of the entry taken last
    bool gone_ = false;        // the program has closed its end of the socket
    sim_spin spin_{};          // how long to spin for the program's next entry
    LineStream out_stream_, err_stream_;
    int64_t until_us_;
    bool terminating_ = false;
    std::chrono::steady_clock::time_point wall_start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point term_wall_;
    int frames_ = 0;
    int camera_frames_per_open() const;
    bool camera_frame(int k, int count, std::string &path);
    StageKeeper stages_{out_};
    int64_t still_at_us_ = -1; // requests in a row at this simulated time
    int still_requests_ = 0;
    // The recognition peer.
    int peer_fd_ = -1;
    int peer_drain_fd_ = -1; // a closed connection whose last bytes still go out
    std::string peer_out_;   // the peer's bytes the socket has not taken yet
    bool peer_done_ = false;
    int64_t next_send_us_ = -1;
    size_t script_next_ = 0;
    size_t unread_ = 0; // bytes sent since the program's last receive
    // Of messages larger than kLargeMessage, the bytes the program has not
    // received yet (its receives tell what they took): it reads them in
    // pieces, each receive answered at once.
    size_t large_left_ = 0;
    static constexpr size_t kLargeMessage = 4096;
    Rng peer_junk_{w_.seed, kRngPeer + 100};
    Rng camera_rng_{w_.seed, kRngCamera};
    int refused_left_ = w_.peer.refused;
    int64_t back_at_us_ = 0; // after a reset the peer comes back no sooner
};

} // namespace sim
