// The recording's file: events are built in a buffer and written to the
// file when the program is about to sleep and the last write is 200 ms old
// (at once before it waits for the peer), or when the buffer is half full; the disk
// is asked to keep them at most once a second. So a power cut loses at
// most about the last second of a run, and a cut line at the end is all a
// reader meets. Nothing here allocates on the path of an
// ordinary event: a signal handler's stop frame is recorded too.
#include "record.h"
#include "record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int record_on;
int replay_on;

static int record_fd = -1;
static char record_path[512];
static int64_t record_start_ns;
static int64_t record_cap;  // bytes the run's file may hold
static int64_t record_size; // bytes in the file
static int64_t record_synced_ns;
static int64_t record_written_ns;
static bool record_full;
static volatile int record_busy; // an event is being built
static char record_buf[1 << 16];
static size_t record_len;
// A run of serial calls on one line, kept until another event comes: the
// polls of what is waiting (serialDataAvail) and the bytes read or sent
// after them, as one event. The polls are the commonest call of all (each
// read of an answer starts with one), so they ride with the bytes.
static struct {
    int kind; // 0 none yet, 1 get, 2 put
    int fd;
    size_t n; // (beside kind and fd: a byte's append reads these only)
    size_t polls;
    int64_t t_us;
    int64_t slept; // the sleep before the run, or -1
    uint8_t b[256];
    int avail[16]; // the polls' answers before the bytes
    // After an answer read, what is sent straight after it (the next
    // query): its polls and bytes, in the same event ("then_avail",
    // "then_put").
    size_t then_polls, then_n;
    int then_avail[16];
    uint8_t then_b[256];
} record_run = {0, 0, 0, 0, 0, -1, {0}, {0}, 0, 0, {0}, {0}};

// The program's last sleep, kept until the next event (-1: none): a call
// after it carries it ("slept", the sleep just before that call), where
// any other event finds it written as an event of its own first. A third
// of a program's calls are sleeps, each between two others.
static int64_t record_sleep_us = -1, record_sleep_t;
static std::vector<record_frame_line> record_frames;

#if RECORD_SIM_BACKEND
extern "C" int64_t sim_clock_us(void);
static bool record_sim_clock; // a run under robot-sim
#endif

// The boot-time clock: monotonic, and on under a suspend. The kernel
// emulation answers it with the simulated clock in a world run; the sim
// builds read that clock themselves.
int64_t record_clock_ns(void) {
#if RECORD_SIM_BACKEND
    if (record_sim_clock) {
        int64_t us = sim_clock_us();
        return us > 0 ? us * 1000 : 0; // 0 until robot-sim's first reply
    }
#endif
    struct timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The clock of the writes to the file and the disk: a power failure comes
// in real time, also where the program's clock is simulated.
// Its coarse form, a tick's resolution (at most 10 ms), is ample for an
// age of 200 ms and costs a few ns, where a sleep asks it each time.
static int64_t record_wall_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t record_now_us(void) {
    int64_t t = (record_clock_ns() - record_start_ns) / 1000;
    return t > 0 ? t : 0;
}

static int record_write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// The buffer to the file. A file that cannot be written ends the recording
// (the run goes on).
static void record_write_buffer(void) {
    if (record_len == 0 || record_fd < 0)
        return;
    if (record_write_all(record_fd, record_buf, record_len) != 0) {
        record_on = 0;
        close(record_fd);
        record_fd = -1;
    }
    record_size += (int64_t)record_len;
    record_len = 0;
    record_written_ns = record_wall_ns();
}

// Room for `n` more bytes in the buffer (n well under its size): where
// they go. The pieces of an event are written straight there, without a
// library call: an event is a few dozen bytes, and a call to copy each of
// its pieces cost more than the rest of it.
static inline char *record_reserve(size_t n) {
    if (__builtin_expect(record_len + n > sizeof record_buf, 0))
        record_write_buffer();
    return record_buf + record_len;
}

static inline void record_commit(char *end) {
    record_len = (size_t)(end - record_buf);
}

// A name of ours (an event's, a field's): at most 40 bytes of it.
static inline char *record_name(char *p, const char *s) {
    for (int i = 0; i < 40 && s[i]; i++)
        *p++ = s[i];
    return p;
}

// ,"key":
static inline char *record_key_at(char *p, const char *key) {
    *p++ = ',';
    *p++ = '"';
    p = record_name(p, key);
    *p++ = '"';
    *p++ = ':';
    return p;
}

// The decimal digits of `v`, in place.
// (Two digits at a time: a time in µs has ten.)
static inline char *record_number_at(char *p, int64_t v) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    if (v < 0)
        *p++ = '-';
    int n = 1;
    for (uint64_t limit = 10; n < 20 && u >= limit; limit *= 10)
        n++;
    char *q = p + n;
    for (; u >= 100; u /= 100) {
        unsigned d = (unsigned)(u % 100) * 2;
        *--q = pairs[d + 1];
        *--q = pairs[d];
    }
    if (u >= 10) {
        *--q = pairs[u * 2 + 1];
        *--q = pairs[u * 2];
    } else {
        *--q = (char)('0' + u);
    }
    return p + n;
}

// v,v,... (the commas between)
static inline char *record_list_at(char *p, const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (i)
            *p++ = ',';
        p = record_number_at(p, b[i]);
    }
    return p;
}

static inline void record_put(const char *s, size_t n) {
    if (n > sizeof record_buf / 2)
        return; // no field of an ordinary event is this long
    char *p = record_reserve(n);
    memcpy(p, s, n);
    record_commit(p + n);
}

// A literal's bytes, without a strlen per event.
#define RECORD_LIT(s) record_put(s, sizeof(s) - 1)

static void record_puts(const char *s) {
    record_put(s, strlen(s));
}

static void record_key(const char *key) {
    record_commit(record_key_at(record_reserve(48), key));
}

static void record_close_run(void);

static void record_number(int64_t v) {
    record_commit(record_number_at(record_reserve(24), v));
}

// {"t":T,"ev":"EV"
static int record_open_event(const char *ev, int64_t t_us) {
    char *p = record_reserve(80);
    memcpy(p, "{\"t\":", 5);
    p = record_number_at(p + 5, t_us);
    memcpy(p, ",\"ev\":\"", 7);
    p = record_name(p + 7, ev);
    *p++ = '"';
    record_commit(p);
    return 0;
}

// Whether the file has room for `more` bytes; makes room by dropping the
// oldest frames, and stops the recording (with a last event saying so)
// when even that leaves none.
static bool record_room(int64_t more) {
    if (record_size + (int64_t)record_len + more <= record_cap)
        return true;
    if (!record_frames.empty()) {
        record_write_buffer();
        record_file_drop_frames();
        if (record_size + more <= record_cap)
            return true;
    }
    if (!record_full) {
        record_full = true;
        record_open_event("full", record_now_us());
        record_key("cap");
        record_number(record_cap);
        record_puts("}\n");
        record_write_buffer();
    }
    return false;
}

// The kept sleep as an event of its own.
static void record_sleep_out(void) {
    if (record_sleep_us < 0)
        return;
    record_open_event("sleep", record_sleep_t);
    record_int("us", record_sleep_us);
    record_puts("}\n");
    record_sleep_us = -1;
}

// The kept sleep into the call being written.
static void record_sleep_in(int64_t *slept) {
    if (*slept < 0)
        return;
    record_int("slept", *slept);
    *slept = -1;
}

static int record_begin_as(const char *ev, bool call) {
    if (!record_on || record_busy || record_full)
        return -1;
    record_busy = 1;
    record_close_run();
    if (!call)
        record_sleep_out();
    if (!record_room(256)) {
        record_busy = 0;
        return -1;
    }
    record_open_event(ev, record_now_us());
    if (call)
        record_sleep_in(&record_sleep_us);
    return 0;
}

int record_begin(const char *ev) {
    return record_begin_as(ev, false);
}

int record_begin_call(const char *ev) {
    return record_begin_as(ev, true);
}

void record_sleep(int64_t us) {
    if (!record_on || record_busy || record_full)
        return;
    record_busy = 1;
    record_close_run();
    record_sleep_out(); // the one before, with nothing between
    record_sleep_us = us;
    record_sleep_t = record_now_us();
    record_busy = 0;
}

// ,"key":number straight into the buffer: the commonest field of all.
void record_int(const char *key, int64_t v) {
    char *p = record_key_at(record_reserve(72), key);
    record_commit(record_number_at(p, v));
}

void record_call(const char *ev, const char *k1, int64_t v1, const char *k2, int64_t v2,
                 const char *k3, int64_t v3, int64_t r, bool has_r) {
    if (record_begin_call(ev) != 0)
        return;
    // Its fields in one piece of the buffer: most events are one of these.
    char *p = record_reserve(4 * 72 + 4);
    if (k1)
        p = record_number_at(record_key_at(p, k1), v1);
    if (k2)
        p = record_number_at(record_key_at(p, k2), v2);
    if (k3)
        p = record_number_at(record_key_at(p, k3), v3);
    if (has_r)
        p = record_number_at(record_key_at(p, "r"), r);
    record_commit(p);
    record_end();
}

// A JSON string of the bytes: control characters escaped, the rest (UTF-8
// from the program) as it is.
static void record_string(const char *s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    record_put("\"", 1);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            char e[2] = {'\\', (char)c};
            record_put(e, 2);
        } else if (c < 0x20 || c == 0x7f) {
            char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            record_put(e, 6);
        } else {
            record_put((const char *)&c, 1);
        }
    }
    record_put("\"", 1);
}

void record_text(const char *key, const char *s, size_t n) {
    record_key(key);
    record_string(s, n > 4096 ? 4096 : n);
}

// In pieces of at most 1024 bytes (4 characters each at most), so that a
// long message fits the buffer piece by piece.
void record_bytes(const char *key, const uint8_t *b, size_t n) {
    record_key(key);
    record_put("[", 1);
    for (size_t at = 0; at < n; at += 1024) {
        size_t piece = n - at < 1024 ? n - at : 1024;
        char *p = record_reserve(4 * piece + 8);
        if (at)
            *p++ = ',';
        record_commit(record_list_at(p, b + at, piece));
    }
    record_put("]", 1);
}

void record_end(void) {
    RECORD_LIT("}\n");
    // The file is written at the program's waits (record_flush), or here
    // when the buffer is half full: no clock is read per event.
    if (record_len > sizeof record_buf / 2)
        record_write_buffer();
    record_busy = 0;
}

static bool record_run_open(void) {
    return record_run.kind != 0 || record_run.polls != 0;
}

static bool record_run_then(void) {
    return record_run.then_polls != 0 || record_run.then_n != 0;
}

// ,"key":[v,v,...] of ints.
static char *record_ints_at(char *p, const char *key, const int *v, size_t n) {
    p = record_key_at(p, key);
    *p++ = '[';
    for (size_t i = 0; i < n; i++) {
        if (i)
            *p++ = ',';
        p = record_number_at(p, v[i]);
    }
    *p++ = ']';
    return p;
}

// ,"key":[b,b,...]
static char *record_bytes_at(char *p, const char *key, const uint8_t *b, size_t n) {
    p = record_key_at(p, key);
    *p++ = '[';
    p = record_list_at(p, b, n);
    *p++ = ']';
    return p;
}

// The run as one event: serial_get or serial_put with the polls before its
// bytes ("avail"), or, when no byte followed them, each poll as a
// serial_avail of its own.
static void record_close_run(void) {
    if (!record_run_open())
        return;
    if (record_run.n == 0) {
        for (size_t i = 0; i < record_run.polls; i++) {
            record_open_event("serial_avail", record_run.t_us);
            record_int("fd", record_run.fd);
            record_sleep_in(&record_run.slept);
            record_int("r", record_run.avail[i]);
            record_puts("}\n");
        }
    } else {
        record_open_event(record_run.kind == 1 ? "serial_get" : "serial_put", record_run.t_us);
        // The rest in one piece: its numbers, its polls' (12 characters
        // each at most) and its bytes' (4 each), twice with what followed.
        char *p = record_reserve(
            2 * (sizeof record_run.avail / sizeof(int) * 12 + sizeof record_run.b * 4) + 128);
        p = record_number_at(record_key_at(p, "fd"), record_run.fd);
        if (record_run.slept >= 0)
            p = record_number_at(record_key_at(p, "slept"), record_run.slept);
        record_run.slept = -1;
        if (record_run.polls)
            p = record_ints_at(p, "avail", record_run.avail, record_run.polls);
        p = record_bytes_at(p, "b", record_run.b, record_run.n);
        if (record_run.then_n) {
            if (record_run.then_polls)
                p = record_ints_at(p, "then_avail", record_run.then_avail, record_run.then_polls);
            p = record_bytes_at(p, "then_put", record_run.then_b, record_run.then_n);
        }
        memcpy(p, "}\n", 2);
        record_commit(p + 2);
        // Polls after the answer with nothing sent after them: their own.
        for (size_t i = 0; record_run.then_n == 0 && i < record_run.then_polls; i++) {
            record_open_event("serial_avail", record_run.t_us);
            record_int("fd", record_run.fd);
            record_int("r", record_run.then_avail[i]);
            record_puts("}\n");
        }
    }
    record_run.kind = 0;
    record_run.n = 0;
    record_run.polls = 0;
    record_run.then_polls = 0;
    record_run.then_n = 0;
}

// A run goes on with a call on its line that may follow what it holds:
// polls before any byte, bytes of its kind.
static void record_run_join(int fd, int kind) {
    if (!record_run_open()) {
        record_run.fd = fd;
        record_run.t_us = record_now_us();
        record_run.slept = record_sleep_us; // the run's first call comes after it
        record_sleep_us = -1;
    }
    if (kind)
        record_run.kind = kind;
}

void record_serial_avail(int fd, int r) {
    if (!record_on || record_busy || record_full)
        return;
    record_busy = 1;
    if (record_run.kind == 1 && record_run.fd == fd && record_run.n != 0 &&
        record_run.then_n == 0 &&
        record_run.then_polls < sizeof record_run.then_avail / sizeof(int)) {
        record_run.then_avail[record_run.then_polls++] = r; // after the answer
        record_busy = 0;
        return;
    }
    if (record_run_open() && (record_run.n != 0 || record_run.fd != fd ||
                              record_run.polls == sizeof record_run.avail / sizeof(int)))
        record_close_run();
    record_run_join(fd, 0);
    record_run.avail[record_run.polls++] = r;
    record_busy = 0;
}

void record_serial_byte(int put, int fd, int value) {
    if (!record_on || record_busy || record_full)
        return;
    record_busy = 1;
    int kind = put ? 2 : 1;
    // The commonest case first: one more byte of the run at hand.
    bool here = record_run.fd == fd && value >= 0;
    if (here && record_run.kind == kind && record_run.n < sizeof record_run.b &&
        !record_run_then()) {
        record_run.b[record_run.n++] = (uint8_t)value;
        record_busy = 0;
        return;
    }
    // A byte sent after an answer read.
    if (here && put && record_run.kind == 1 && record_run.n != 0 &&
        record_run.then_n < sizeof record_run.then_b) {
        record_run.then_b[record_run.then_n++] = (uint8_t)value;
        record_busy = 0;
        return;
    }
    // Another answer after the polls that followed one: the polls are its.
    int carried[sizeof record_run.then_avail / sizeof(int)];
    size_t n_carried = 0;
    if (here && !put && record_run.kind == 1 && record_run.then_n == 0 && record_run.then_polls) {
        n_carried = record_run.then_polls;
        memcpy(carried, record_run.then_avail, n_carried * sizeof(int));
        record_run.then_polls = 0;
    }
    if (value < 0 || (record_run_open() &&
                      (record_run.fd != fd || (record_run.kind != 0 && record_run.kind != kind) ||
                       record_run.n == sizeof record_run.b || record_run_then() || n_carried)))
        record_close_run();
    if (n_carried) {
        record_run_join(fd, 0);
        memcpy(record_run.avail, carried, n_carried * sizeof(int));
        record_run.polls = n_carried;
    }
    if (value < 0) {
        // No byte: an event of its own, so that the runs hold bytes only.
        record_open_event("serial_get", record_now_us());
        record_int("fd", fd);
        record_sleep_in(&record_sleep_us);
        record_int("r", -1);
        record_puts("}\n");
    } else {
        record_run_join(fd, kind);
        record_run.b[record_run.n++] = (uint8_t)value;
    }
    record_busy = 0;
}

void record_flush(int64_t wait_us) {
    if (!record_on || record_busy)
        return;
    int64_t now = record_wall_ns();
    // A sleep writes only when the last write is 200 ms old: what a power
    // failure takes is at most the program's last 200 ms of calls (none
    // come while it sleeps). A wait for the peer may be long: it writes.
    if (wait_us >= 0 && now - record_written_ns < 200000000)
        return;
    record_busy = 1;
    record_close_run();
    record_write_buffer();
    // The disk is asked at a wait only, once a second at most.
    if (record_fd >= 0 && now - record_synced_ns > 1000000000) {
        fdatasync(record_fd);
        record_synced_ns = now;
    }
    record_busy = 0;
}

// One line too long for the buffer (a frame, an image file), written
// straight to the file after what the buffer holds: `head` opens it, the
// base64 text is its last field. Such lines are what the cap drops first.
static void record_blob(const char *ev, int64_t t_us, const char *head, const std::string &b64) {
    char open[256];
    int n =
        snprintf(open, sizeof open, "{\"t\":%lld,\"ev\":\"%s\",%s\"", (long long)t_us, ev, head);
    int64_t length = n + (int64_t)b64.size() + 3;
    if (!record_room(length)) {
        // No room even without the older ones: this one is left out.
        record_open_event(ev, t_us);
        record_int("dropped", 1);
        record_puts("}\n");
        return;
    }
    record_write_buffer();
    int64_t offset = record_size;
    if (record_fd >= 0 && record_write_all(record_fd, open, (size_t)n) == 0 &&
        record_write_all(record_fd, b64.data(), b64.size()) == 0 &&
        record_write_all(record_fd, "\"}\n", 3) == 0) {
        record_size += length;
        record_frames.push_back({offset, length, t_us});
    }
}

void record_frame(const uint8_t *pixels, int width, int height, int channels, size_t step) {
    if (!record_on || record_busy || record_full)
        return;
    std::string b64;
    if (record_file_png_base64(pixels, width, height, channels, step, b64) != 0)
        return;
    record_busy = 1;
    record_close_run();
    record_sleep_out();
    char head[64];
    snprintf(head, sizeof head, "\"w\":%d,\"h\":%d,\"png\":", width, height);
    record_blob("frame", record_now_us(), head, b64);
    record_busy = 0;
}

void record_image(const char *path, const std::string &bytes) {
    if (!record_on || record_busy || record_full)
        return;
    std::string b64;
    record_file_base64(bytes, b64);
    record_busy = 1;
    record_close_run();
    record_sleep_out();
    // The name as a JSON string, within the head's room.
    char name[160];
    size_t n = 0;
    for (const char *c = path; *c && n < sizeof name - 2; c++)
        if (*c >= ' ' && *c <= '~' && *c != '"' && *c != '\\')
            name[n++] = *c;
    name[n] = '\0';
    char head[200];
    snprintf(head, sizeof head, "\"file\":\"%s\",\"data\":", name);
    record_blob("image", record_now_us(), head, b64);
    record_busy = 0;
}

// For record_file.cpp: the file's state.
int record_state_fd(void) {
    return record_fd;
}
const char *record_state_path(void) {
    return record_path;
}
int64_t record_state_cap(void) {
    return record_cap;
}
void record_state_reopened(int fd, int64_t size) {
    record_fd = fd;
    record_size = size;
    if (fd < 0)
        record_on = 0;
}
std::vector<record_frame_line> &record_state_frames(void) {
    return record_frames;
}

// The run starts: `path` opened as `fd`, capped at `cap` bytes.
void record_state_start(int fd, const char *path, int64_t cap) {
    record_fd = fd;
    snprintf(record_path, sizeof record_path, "%s", path);
    record_cap = cap;
#if RECORD_SIM_BACKEND
    record_sim_clock = getenv("ROBOT_SIM_FD") != NULL;
#endif
    record_start_ns = record_clock_ns();
    record_written_ns = record_wall_ns();
    record_synced_ns = record_written_ns;
    record_on = 1;
}

// The clock's zero, for the replay's reports.
int64_t record_state_start_ns(void) {
    return record_start_ns;
}
