// The recorder: what crossed the device seam, written down as the run goes
// (ROBOT_RECORD), and the replay that answers the same calls from such a
// file (ROBOT_REPLAY, set by `robot-sim replay`).
//
// A recording is JSON lines, one event per line: {"t":µs,"ev":NAME,...}
// with t on the monotonic clock from the run's start. The wrappers of
// wrap.cpp and camera.cpp sit between the modules and the backend; they
// call the functions below.
#ifndef ROBOT_PLATFORM_RECORD_H
#define ROBOT_PLATFORM_RECORD_H

#include <stddef.h>
#include <stdint.h>

// Whether this process records, and whether it replays (then no call
// reaches the backend).
extern int record_on;
extern int replay_on;

// One event: record_begin, any fields, record_end. Returns 0 from
// record_begin when the event is to be written (recording on, not inside
// another event, the file not full).
int record_begin(const char *ev);
// The same for a call at the seam, which carries the sleep before it.
int record_begin_call(const char *ev);
void record_int(const char *key, int64_t v);
void record_text(const char *key, const char *s, size_t n);
void record_bytes(const char *key, const uint8_t *b, size_t n);
void record_end(void);

// A sleep of the program: kept, and written with the next call
// ("slept") or, when something else comes first, as an event of its own.
void record_sleep(int64_t us);

// A byte read from or written to the serial line: runs of them become one
// event (serial_get, serial_put) with the bytes in order.
void record_serial_byte(int put, int fd, int value);
// A poll of how many bytes wait on the line (`r`): it goes with the bytes
// read or sent after it, in their event ("avail").
void record_serial_avail(int fd, int r);

// The program is about to wait `wait_us` (-1: for as long as it takes, the
// peer; or its end): what is buffered goes to the file when the wait is
// unbounded or the last write 200 ms old, and once a second to the disk.
void record_flush(int64_t wait_us);

// A camera frame, BGR or grey, `step` bytes a row: stored as PNG. The
// oldest frames are dropped first when the run's file reaches its cap.
void record_frame(const uint8_t *pixels, int width, int height, int channels, size_t step);

#ifdef __cplusplus
#include <string>
// A call's event whole: up to three named inputs (a NULL key ends them)
// and its result (when has_r), with the sleep before it.
void record_call(const char *ev, const char *k1, int64_t v1, const char *k2, int64_t v2,
                 const char *k3, int64_t v3, int64_t r, bool has_r = true);
// An image file the program wrote (a stage image of the vision pipeline),
// with the name it wrote it under; dropped with the frames for the cap.
void record_image(const char *path, const std::string &bytes);
#endif

// The replay's answers: the next recorded call must be `ev` with the
// given inputs (ints in the order the event names them, -1 ends them);
// returns its result. On any difference the replay reports and ends the
// process (status 1).
int64_t replay_call(const char *ev, const int64_t *in, int n_in, const char *text);
// The next byte of a serial_get run, or the check of one serial_put byte.
int replay_serial_byte(int put, int fd, int value);
// The answer of the next poll of what waits on the line.
int replay_serial_avail(int fd);
// A field of the event of the call replay_call just matched (a peer's
// address and port for its accept): the fallback or NULL when it has none.
int64_t replay_matched_int(const char *key, int64_t fallback);
const char *replay_matched_text(const char *key);
// The bytes of the recorded recv (at most n); their count is the result.
int64_t replay_recv(int fd, size_t n, uint8_t *out);
// The camera's next recorded read: 0 with the path of its frame as a PNG
// file, 1 where the read gave no frame, -1 where the file cannot be
// written. A frame dropped for the cap ends the replay.
int replay_frame(char *path, size_t size);
// The program ends by itself: whatever the recording still holds is a
// difference.
void replay_program_ended(int status);
// The program raises `sig` to end itself (its stop handler's last act):
// the recording must end with that signal there.
void replay_raise(int sig);
// Keeps the program's last lines for the report of a difference.
void replay_line(const char *line, size_t n);

#endif
