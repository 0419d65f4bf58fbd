/*
 * Sets up a run's recording, or its replay, in a constructor before main, and routes stdout and
 * stderr through streams that cut the output into lines for whichever is on. A recording's start
 * makes room in the folder, creates the file, registers it with the record_state functions, then
 * takes the output and writes the header. Later calls encode frames as base64 PNG and shrink the
 * file by replacing its oldest frame lines. The descriptor, path, cap and frame list are shared
 * through those record_state functions, so a rewrite must hand back the new descriptor and size.
 */
#include "record_file.h"
#include "net_config.h"
#include "platform_config.h"
#include "record.h"
#include "record_base64.h"
#include "settings.h"
#include "upload_config.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

// The recorder's own settings: the environment's value when it is good,
// else the built-in one; NULL for a refused value (settings_check ends the
// program for it before any device is opened).
static const char *record_setting(const char *name, const char *builtin) {
    const char *given = getenv(name);
    if (!given)
        return builtin;
    return settings_refused(name, given) ? NULL : given;
}

static const struct {
    const char *name, *builtin;
} record_builtins[] = {
    {"ROBOT_SERIAL_DEVICE", ROBOT_SERIAL_DEVICE},
    {"ROBOT_I2C_BUS", ROBOT_I2C_BUS},
    {"ROBOT_GPIO_CHIP", ROBOT_GPIO_CHIP},
    {"ROBOT_CAMERA", ROBOT_CAMERA},
    {"ROBOT_BIND_ADDRESS", ROBOT_BIND_ADDRESS},
    {"ROBOT_PEER_ADDRESS", ROBOT_PEER_ADDRESS},
    {"ROBOT_UPLOAD_ACCOUNT", ROBOT_UPLOAD_ACCOUNT},
    {"ROBOT_UPLOAD_HOST", ROBOT_UPLOAD_HOST},
    {"ROBOT_USS_WAIT_MS", ROBOT_USS_WAIT_MS},
    {"ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS},
    {"ROBOT_CAMERA_DROP_FRAMES", ROBOT_CAMERA_DROP_FRAMES},
    {"ROBOT_RECORD", ROBOT_RECORD},
    {"ROBOT_RECORD_RUN_MB", ROBOT_RECORD_RUN_MB},
    {"ROBOT_RECORD_FOLDER_MB", ROBOT_RECORD_FOLDER_MB},
};

struct record_old_run {
    std::string path;
    int64_t size;
    struct timespec mtime;
};

// The folder's older recordings, oldest first.
static std::vector<record_old_run> record_old_runs(const char *dir) {
    std::vector<record_old_run> runs;
    DIR *d = opendir(dir);
    if (!d)
        return runs;
    while (struct dirent *e = readdir(d)) {
        size_t len = strlen(e->d_name);
        // The length test keeps the suffix pointer from starting before the name.
        if (e->d_name[0] == '.' || len < 6 || strcmp(e->d_name + len - 6, ".jsonl") != 0)
            continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st;
        // With lstat a symbolic link counts as a link, not as its target, so it is neither added
        // to the total nor removed.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            runs.push_back({path, (int64_t)st.st_size, st.st_mtim});
    }
    closedir(d);
    std::sort(runs.begin(), runs.end(), [](const record_old_run &a, const record_old_run &b) {
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                                : a.mtime.tv_nsec < b.mtime.tv_nsec;
    });
    return runs;
}

// Oldest runs removed until the new one's cap fits beside the others.
static void record_keep_folder(const char *dir, int64_t folder_cap, int64_t run_cap) {
    std::vector<record_old_run> runs = record_old_runs(dir);
    int64_t total = 0;
    for (const auto &r : runs)
        total += r.size;
    for (const auto &r : runs) {
        // With a folder cap of 100 and a run cap of 20, files totalling 95 are removed oldest
        // first until 80 or less remain.
        if (total + run_cap <= folder_cap)
            break;
        // A file that cannot be removed stays in the total, so the next oldest goes as well.
        if (unlink(r.path.c_str()) == 0)
            total -= r.size;
    }
}

// DIR/PROGRAM-YYYYMMDD-HHMMSS.jsonl (UTC), with -2, -3... when taken.
static int record_create(const char *dir, const char *program, char *path, size_t size) {
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    time_t now = wall.tv_sec;
    struct tm tm;
    gmtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 1; n < 100; n++) {
        if (n == 1)
            snprintf(path, size, "%s/%s-%s.jsonl", dir, program, stamp);
        else
            snprintf(path, size, "%s/%s-%s-%d.jsonl", dir, program, stamp, n);
        // O_EXCL makes the test for a taken name and the creation one step, so two programs
        // started in the same second get different files.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
        // Errors other than a taken name would recur for each number, so they return at once, with
        // errno left for the caller's message.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static void record_header(const char *program, int argc, char **argv) {
    if (record_begin("run") == 0) {
        record_text("program", program, strlen(program));
        record_text("version", ROBOT_VERSION, strlen(ROBOT_VERSION));
        record_int("pid", getpid());
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        record_int("wall_s", wall.tv_sec);
        record_end();
    }
    for (int i = 0; i < argc; i++)
        if (record_begin("arg") == 0) {
            record_int("i", i);
            record_text("value", argv[i], strlen(argv[i]));
            record_end();
        }
    for (const auto &s : record_builtins) {
        // The value the program goes by (the sim builds take most built in).
        const char *v = record_setting(s.name, s.builtin);
        // The 12 characters compared cover ROBOT_RECORD and the two caps that begin with it, which
        // keep the value found above. The others are looked up through settings_get, and a failure
        // there leaves the setting out of the header.
        if (v && strncmp(s.name, "ROBOT_RECORD", 12) != 0 &&
            settings_get(s.name, s.builtin, &v) != 0)
            v = NULL;
        if (v && record_begin("setting") == 0) {
            record_text("name", s.name, strlen(s.name));
            record_text("value", v, strlen(v));
            record_end();
        }
    }
}

static void record_at_exit(void) {
    if (replay_on) {
        // Does not come back: it ends the process with the replay's verdict.
        replay_program_ended(0);
        return;
    }
    if (record_begin("end") == 0)
        record_end();
    record_flush(-1);
}

static void record_start_recording(const char *program, int argc, char **argv) {
    const char *dir = record_setting("ROBOT_RECORD", ROBOT_RECORD);
    const char *run_mb = record_setting("ROBOT_RECORD_RUN_MB", ROBOT_RECORD_RUN_MB);
    const char *folder_mb = record_setting("ROBOT_RECORD_FOLDER_MB", ROBOT_RECORD_FOLDER_MB);
    // An empty folder name turns recording off, as does a refused value in any of the three
    // settings.
    if (!dir || !dir[0] || !run_mb || !folder_mb)
        return;
    // The shift turns megabytes into bytes: 64 becomes 67108864.
    int64_t run_cap = atoll(run_mb) << 20, folder_cap = atoll(folder_mb) << 20;
    // A run cap above the folder's could not fit even in an empty folder, and record_keep_folder
    // would remove every old run in trying.
    if (run_cap > folder_cap)
        run_cap = folder_cap;
    // The result is not checked because the folder usually exists; a real failure shows when the
    // file is created.
    mkdir(dir, 0750);
    // Runs before the new file exists, so that file cannot be among those removed.
    record_keep_folder(dir, folder_cap, run_cap);
    char path[512];
    int fd = record_create(dir, program, path, sizeof path);
    if (fd < 0) {
        fprintf(stderr, "recorder: %s: %s; the run is not recorded\n", dir, strerror(errno));
        return;
    }
    record_state_start(fd, path, run_cap);
    atexit(record_at_exit); // after the output's last lines, which go first
    record_file_take_output(true);
    record_header(program, argc, argv);
}

// glibc hands a constructor the program's arguments.
__attribute__((constructor)) static void record_main(int argc, char **argv, char **) {
    // "/opt/bin/robot" gives "robot"; a name without a slash is used whole, and an absent one
    // becomes "program".
    const char *program = argc > 0 && argv[0] ? strrchr(argv[0], '/') : NULL;
    program = program ? program + 1 : (argc > 0 && argv[0] ? argv[0] : "program");
    const char *replay = getenv("ROBOT_REPLAY");
    if (replay && replay[0]) {
        // Comes first because it creates the replay's state and sets replay_on, which the exit
        // handler and the captured lines go by.
        replay_start(replay);
        atexit(record_at_exit);
        record_file_take_output(true);
        return;
    }
    record_start_recording(program, argc, argv);
}

// Frames.

static void record_be32(std::string &s, uint32_t v) {
    // Most significant byte first, as PNG wants: 640 becomes 00 00 02 80.
    for (int i = 3; i >= 0; i--)
        s.push_back((char)((v >> (8 * i)) & 0xff));
}

static void record_chunk(std::string &png, const char *type, const std::string &data) {
    // The length counts the data alone, while the checksum below covers the type and the data.
    record_be32(png, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    png += body;
    record_be32(png, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

void record_file_base64(const std::string &in, std::string &out) {
    out = record_base64_encode(in);
}

// Lossless, so that a replay gives the program the very pixels it had; the
// fastest deflate level keeps the cost per frame small.
int record_file_png_base64(const uint8_t *pixels, int width, int height, int channels, size_t step,
                           std::string &out) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
        return -1;
    std::string raw;
    // Each row takes one byte more than its pixels: 640 by 480 in colour needs 480 * 1921 = 922080
    // bytes.
    raw.reserve((size_t)height * ((size_t)width * channels + 1));
    for (int y = 0; y < height; y++) {
        // The row's filter type, 0 for unfiltered.
        raw.push_back(0);
        // Rows are found by step, not by width, so padding at a row's end is left out.
        const uint8_t *row = pixels + (size_t)y * step;
        for (int x = 0; x < width; x++) {
            if (channels == 1) {
                raw.push_back((char)row[x]);
                continue;
            }
            raw.push_back((char)row[3 * x + 2]); // BGR to RGB
            raw.push_back((char)row[3 * x + 1]);
            raw.push_back((char)row[3 * x]);
        }
    }
    uLongf zlen = compressBound((uLong)raw.size());
    std::string z(zlen, '\0');
    if (compress2((Bytef *)&z[0], &zlen, (const Bytef *)raw.data(), (uLong)raw.size(),
                  Z_BEST_SPEED) != Z_OK)
        return -1;
    // compress2 has replaced the bound in zlen with the length really used; the rest of the buffer
    // must not enter the chunk.
    z.resize(zlen);
    std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
    record_be32(ihdr, (uint32_t)width);
    record_be32(ihdr, (uint32_t)height);
    // Eight bits a sample, colour type 0 for grey or 2 for RGB, then zeros for compression, filter
    // and interlace.
    ihdr += std::string("\x08", 1) + (channels == 1 ? '\0' : '\x02') + std::string(3, '\0');
    record_chunk(png, "IHDR", ihdr);
    record_chunk(png, "IDAT", z);
    record_chunk(png, "IEND", std::string());
    record_file_base64(png, out);
    return 0;
}

// Copies [from, to) of `in` to `out`. 0, or -1.
static int record_copy(int in, int out, int64_t from, int64_t to) {
    char buf[1 << 16];
    while (from < to) {
        size_t want = (size_t)std::min<int64_t>(sizeof buf, to - from);
        ssize_t n = pread(in, buf, want, from);
        // Reaching the file's end before `to` is a failure too, as is a short write, so a copy is
        // complete or refused.
        if (n <= 0 || write(out, buf, (size_t)n) != n)
            return -1;
        from += n;
    }
    return 0;
}

void record_file_drop_frames(void) {
    std::vector<record_frame_line> &frames = record_state_frames();
    int fd = record_state_fd();
    struct stat st;
    if (fd < 0 || frames.empty() || fstat(fd, &st) != 0)
        return;
    int64_t size = st.st_size, target = record_state_cap() / 4 * 3;
    size_t drop = 0;
    // With a size of 100, a target of 75 and frame lines of 10, left goes 90, 80, 70 and drop ends
    // at 3. Other lines are never dropped, so the loop may run out of frames first.
    for (int64_t left = size; drop < frames.size() && left > target; drop++)
        left -= frames[drop].length;
    // Beside the recording, so that the rename stays within one file system and replaces the file
    // in one step.
    std::string tmp = std::string(record_state_path()) + ".tmp";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    int in = open(record_state_path(), O_RDONLY | O_CLOEXEC);
    // `at` is the next byte of the old file to copy; `removed` is how much shorter the new file
    // has become.
    int64_t at = 0, removed = 0;
    bool ok = out >= 0 && in >= 0;
    for (size_t i = 0; ok && i < drop; i++) {
        char line[96];
        int n = snprintf(line, sizeof line, "{\"t\":%lld,\"ev\":\"frame\",\"dropped\":1}\n",
                         (long long)frames[i].t_us);
        // Everything between two dropped frames is copied unchanged, which needs the frames to be
        // in file order.
        ok = record_copy(in, out, at, frames[i].offset) == 0 && write(out, line, n) == n;
        at = frames[i].offset + frames[i].length;
        // A frame line of 50000 bytes replaced by one of 39 adds 49961.
        removed += frames[i].length - n;
    }
    // The data is synced before the rename, so the recording's name does not come to stand for a
    // file still unwritten.
    ok = ok && record_copy(in, out, at, size) == 0 && fdatasync(out) == 0 &&
         rename(tmp.c_str(), record_state_path()) == 0;
    if (in >= 0)
        close(in);
    if (!ok) {
        // The old file stays as it was; the recording ends there.
        if (out >= 0)
            close(out);
        unlink(tmp.c_str());
        close(fd);
        record_state_reopened(-1, size);
        return;
    }
    close(fd);
    close(out);
    // The old descriptor still refers to the replaced file, so appending needs a new one, opened
    // by name.
    int again = open(record_state_path(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The kept frames lie after all the dropped ones, so each moves by the same amount. The
    // indexes are those from before the erase below.
    for (size_t i = drop; i < frames.size(); i++)
        frames[i].offset -= removed;
    frames.erase(frames.begin(), frames.begin() + (long)drop);
    record_state_reopened(again, size - removed);
}

// Output.

struct record_stream {
    int fd;
    const char *ev;
    bool echo;
    char line[1024];
    size_t len;
};
// Index 0 is standard output and 1 standard error; record_file_take_output relies on that order.
static record_stream record_streams[2] = {{1, "out", true, {0}, 0}, {2, "err", true, {0}, 0}};

static void record_line(record_stream *s) {
    if (replay_on)
        replay_line(s->line, s->len);
    else if (record_begin(s->ev) == 0) {
        record_text("text", s->line, s->len);
        record_end();
    }
    // Cleared even when nothing was recorded, or the full buffer would have no room for the next
    // byte.
    s->len = 0;
}

static ssize_t record_stream_write(void *cookie, const char *buf, size_t n) {
    record_stream *s = (record_stream *)cookie;
    for (size_t done = 0; s->echo && done < n;) {
        ssize_t w = write(s->fd, buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break; // the terminal has gone: the line is still recorded
        done += (size_t)w;
    }
    for (size_t i = 0; i < n; i++) {
        // A full buffer goes out as a line of its own and the byte at hand starts the next: 1500
        // characters and a newline give lines of 1024 and 476. Exactly 1024 and a newline give
        // just one.
        if (buf[i] == '\n' || s->len == sizeof s->line) {
            record_line(s);
            if (buf[i] == '\n')
                continue;
        }
        s->line[s->len++] = buf[i];
    }
    // All bytes count as written even when the echo failed, so stdio reports no error to the
    // program.
    return (ssize_t)n;
}

// The streams' partial last lines go with the run's end.
static void record_output_end(void) {
    // Flushing first moves what stdio still buffers into the line buffers, which the loop then
    // empties.
    fflush(stdout);
    fflush(stderr);
    for (auto &s : record_streams)
        if (s.len)
            record_line(&s);
}

void record_file_take_output(bool echo) {
    cookie_io_functions_t io = {NULL, record_stream_write, NULL, NULL};
    FILE *out = fopencookie(&record_streams[0], "w", io);
    FILE *err = fopencookie(&record_streams[1], "w", io);
    if (!out || !err)
        return;
    record_streams[0].echo = record_streams[1].echo = echo;
    // Output is passed on at each newline and errors at once, much as on a terminal.
    setvbuf(out, NULL, _IOLBF, BUFSIZ);
    setvbuf(err, NULL, _IONBF, 0);
    stdout = out;
    stderr = err;
    // Registered after record_at_exit, and exit handlers run in reverse, so the partial lines
    // precede the end event or the replay's verdict.
    atexit(record_output_end);
}
