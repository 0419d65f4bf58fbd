// robot-sim report FILE --out DIR [--mcap FILE]: a recording of the robot
// (platform/record, ROBOT_RECORD) made into a run's trace, camera frames
// and stage images in DIR, from which the run report and the MCAP log are
// made as for a simulated run. The robot's path is dead reckoning from the
// commands sent and the progress the controller answered; nothing of the
// field is known, so the field view shows no obstacles.
#include "recording.h"

#include "frame.h"
#include "mcap_log.h"
#include "record.h"
#include "record_base64.h"
#include "report.h"
#include "run_record.h"
#include "utf8.h"
#include "world.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace sim {

namespace {

using json = nlohmann::json;

const char kRecordedField[] =
    "recorded on the robot: the path is dead reckoning from the commands "
    "and the controller's answers; the field and its obstacles are not known";

// The pose is worked out anew from where the motion started at each answer, not added up, because
// the controller tells progress since the start: answers of 40 and then 70 on a 100 cm straight
// put the robot 70 cm along, not 110.
struct Reckoning {
    double x = 0, y = 0, h = 0;    // the pose, heading in degrees counter-clockwise
    int code = 0;                  // the motion under way: 2 straight, 3 turn, 0 none
    int sign = 1, total = 0;       // its direction and length (cm or deg)
    double bx = 0, by = 0, bh = 0; // the pose it started from
};

// Turns events into trace lines, a path and image files, carrying what one event must know of
// earlier ones. Each pass over the recording needs a fresh one, as the pose, the half-read frames
// and the frame count run on from line to line.
struct Converter {
    std::string out;
    FILE *trace = nullptr;
    std::vector<RunPose> path;
    std::vector<std::string> argv;
    std::string program;
    Reckoning rk;
    // One reader for each direction: a frame may be spread over several events, and bytes going
    // the other way in between must not mix with it.
    FrameReader put_reader, get_reader;
    // An answer does not say what it answers, so it is taken to belong to the latest query sent.
    // 10 is the query whose answers carry a motion's progress.
    int last_query = 10;
    std::map<int64_t, int> ranger_address; // handle -> address
    std::map<int64_t, int> low;            // handle -> the last low byte read
    int frames = 0;
    int64_t end_us = 0;
    long skipped = 0;
    // Set when the recording says it reached its size cap; the report tells it beside the end
    // time.
    bool full = false;

    void write(const TraceLine &line) {
        if (!trace)
            return; // the first pass, for the path's extent only
        fputs(line.str().c_str(), trace);
        fputc('\n', trace);
    }
    void pose(int64_t t) {
        path.push_back({t, rk.x, rk.y, rk.h});
    }
    // Only the size of `done` counts: it is held to the motion's length and takes the direction of
    // the command. A turn of -90 answered with 95 gives -90, and from a heading of -100 that is
    // -190, brought round to 170.
    void advance(double done) {
        done = std::min(std::fabs(done), (double)rk.total) * rk.sign;
        if (rk.code == 2) {
            double a = rk.bh * M_PI / 180;
            rk.x = rk.bx + done * std::cos(a);
            rk.y = rk.by + done * std::sin(a);
        } else if (rk.code == 3) {
            rk.h = std::remainder(rk.bh + done, 360.0); // -180 to 180, as the field's poses
            // remainder() may give either end of the range for a half turn, for example -180 for a
            // turn of -90 from -90; the heading is kept as 180 so that it has one form.
            if (rk.h == -180)
                rk.h = 180;
        }
    }
    void command(int64_t t, const Frame &f);
    void answer(int64_t t, const Frame &f);
    void event(const json &e);
    void serial(int64_t t, bool put, const json &bytes);
    void blob_file(const std::string &path, const std::string &b64);
};

// Codes from 10 up are queries: they leave the motion alone and are remembered for the next
// answer. A lower code ends the motion under way, whatever it is, and may start a new one.
void Converter::command(int64_t t, const Frame &f) {
    write(TraceLine(t, "frame")
              .text("cmd", frame_command_name(f.command))
              .integer("code", f.command)
              .integer("v1", f.value1)
              .integer("v2", f.value2));
    if (f.command >= 10) {
        last_query = f.command;
        return;
    }
    // The robot is taken to stand where the last progress answer put it; movement after that
    // answer is not known.
    if (rk.code)
        write(TraceLine(t, "motion_end")
                  .text("why", f.command == 1 ? "stop" : "replaced")
                  .num("x", rk.x, 1)
                  .num("y", rk.y, 1)
                  .num("h", rk.h, 1));
    // Only a straight or a turn is followed. After any other command the code is 0, and progress
    // answers no longer move the pose.
    rk.code = f.command == 2 || f.command == 3 ? f.command : 0;
    rk.sign = f.value2 < 0 ? -1 : 1;
    rk.total = std::abs(f.value2);
    rk.bx = rk.x;
    rk.by = rk.y;
    rk.bh = rk.h;
    // The pose has not changed, but the point marks when the motion began, so the path shows a
    // standstill before it and not a slow drift.
    pose(t);
}

void Converter::answer(int64_t t, const Frame &f) {
    write(TraceLine(t, "answer")
              .text("to", frame_command_name(last_query))
              .integer("code", f.command)
              .integer("v1", f.value1)
              .integer("v2", f.value2));
    // Answers to other queries, and progress told with no motion under way, are traced but do not
    // move the robot.
    if (last_query != 10 || !rk.code)
        return;
    advance(f.value2);
    pose(t);
    // Code 1 in a progress answer means the motion has finished. The progress was applied just
    // above, so the end is traced at the final pose, and clearing the code keeps later answers
    // from ending it twice.
    if (f.command == 1) {
        write(TraceLine(t, "motion_end")
                  .text("why", "ended")
                  .num("x", rk.x, 1)
                  .num("y", rk.y, 1)
                  .num("h", rk.h, 1));
        rk.code = 0;
    }
}

// Feeds the bytes one by one, since an event may hold part of a frame or several. Bytes put are
// the program's commands, bytes got are the controller's answers.
void Converter::serial(int64_t t, bool put, const json &bytes) {
    for (const auto &b : bytes) {
        Frame f;
        if (b.is_number_integer() && (put ? put_reader : get_reader).feed((uint8_t)b.get<int>(), f))
            put ? command(t, f) : answer(t, f);
    }
}

// `path` is relative to the output folder, and its directory must exist already.
void Converter::blob_file(const std::string &path, const std::string &b64) {
    std::ofstream f(out + "/" + path, std::ios::binary);
    f << record_base64_decode(b64);
}

// A stage image, under the name the pipeline gives it (its temporary name
// while written is ".part-" before it), goes beside the frame it came from.
std::string stage_name(const std::string &file) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is kept.
    // "/tmp/.part-img_gray.jpg" becomes "img_gray.jpg".
    std::string name = file.substr(file.rfind('/') + 1);
    if (name.rfind(".part-", 0) == 0)
        name = name.substr(6);
    static const char *const stages[] = {"img_gray.jpg", "img_gaus.jpg", "img_binr.jpg",
                                         "img_label.jpg", "img_binr_roi.jpg"};
    for (const char *s : stages)
        if (name == s)
            return name;
    // Empty means the image is none of the pipeline's stages, and the caller leaves it out; a name
    // from the recording is thus never used as a path unless it is in the list.
    return "";
}

// Fields that are missing fall back to a default, for most results -1, which reads as a failed
// call. Events of a kind not named here only move the end time.
void Converter::event(const json &e) {
    int64_t t = e.value("t", (int64_t)0);
    std::string ev = e.value("ev", "");
    end_us = std::max(end_us, t);
    if (ev == "run") {
        program = e.value("program", "");
    } else if (ev == "arg") {
        argv.push_back(e.value("value", ""));
    } else if (ev == "out" || ev == "err") {
        write(TraceLine(t, ev.c_str()).text("text", e.value("text", "")));
    } else if (ev == "serial_open") {
        write(TraceLine(t, "serial_open")
                  .text("device", e.value("dev", ""))
                  .integer("baud", e.value("baud", 0))
                  .boolean("ok", e.value("r", -1) >= 0));
    } else if (ev == "gpio_setup") {
        write(TraceLine(t, "gpio_setup").boolean("ok", e.value("r", -1) == 0));
    } else if (ev == "serial_put" || ev == "serial_get") {
        serial(t, ev == "serial_put", e.value("b", json::array()));
        // What was sent straight after an answer, in the answer's event.
        if (ev == "serial_get")
            serial(t, true, e.value("then_put", json::array()));
    } else if (ev == "i2c_setup") {
        ranger_address[e.value("r", (int64_t)-1)] = e.value("addr", 0);
    } else if (ev == "i2c_read") {
        int64_t fd = e.value("fd", (int64_t)-1);
        int reg = e.value("reg", -1), r = e.value("r", -1);
        // The distance comes as two reads, the low byte from register 3 and the high byte from
        // register 2. The low one is kept by handle, and the line is written when the high one
        // arrives: 1 and 44 make 1 * 256 + 44 = 300. If either failed or the low one was never
        // read, raw is -1.
        if (reg == 3)
            low[fd] = r;
        if (reg == 2 && ranger_address.count(fd)) {
            int l = low.count(fd) ? low[fd] : -1;
            int raw = r < 0 || l < 0 ? -1 : r * 256 + l;
            write(TraceLine(t, "ranger")
                      .integer("address", ranger_address[fd])
                      .integer("raw", raw)
                      .num("cm", -1, 1));
        }
    } else if (ev == "gpio_read") {
        write(TraceLine(t, "switch")
                  .integer("pin", e.value("pin", 0))
                  .integer("level", e.value("r", -1)));
    } else if (ev == "accept") {
        if (e.value("r", -1) >= 0)
            write(TraceLine(t, "peer").text("connect", e.value("peer", std::string("a peer"))));
    } else if (ev == "recv") {
        int r = e.value("r", -1);
        std::string bytes;
        for (const auto &b : e.value("b", json::array()))
            bytes.push_back((char)b.get<int>());
        // recv gives 0 when the other end closed in order and a negative number on an error.
        if (r > 0)
            write(TraceLine(t, "peer").text("send", bytes));
        else
            write(TraceLine(t, "peer").text("close", r == 0 ? "hung up" : "receive failed"));
    } else if (ev == "frame") {
        // Counted from 1 even when the event holds no image, so that the numbers in the trace, the
        // file names and the stage folders agree.
        ++frames;
        char name[40];
        snprintf(name, sizeof name, "frames/frame_%04d.png", frames);
        if (e.contains("png") && trace)
            blob_file(name, e.value("png", ""));
        write(TraceLine(t, "camera").integer("frame", frames).num("h", rk.h, 1));
    } else if (ev == "image" && frames > 0) {
        // The image belongs to the latest frame; one that comes before any frame has no folder to
        // go to and is passed over. The folder is made by the first stage image, and EEXIST lets
        // the others join it.
        std::string stage = stage_name(e.value("file", ""));
        char dir[40];
        snprintf(dir, sizeof dir, "frames/stages_%04d", frames);
        if (trace && !stage.empty() && e.contains("data") &&
            (mkdir((out + "/" + dir).c_str(), 0755) == 0 || errno == EEXIST))
            blob_file(std::string(dir) + "/" + stage, e.value("data", ""));
    } else if (ev == "full") {
        full = true;
    }
}

} // namespace

// One pass over the recording's lines. A line is taken only whole: a
// recording cut by a power failure ends in part of one. `only`, when not
// empty, skips every line without it (the first pass wants the serial
// traffic only).
static long recording_pass(std::ifstream &in, Converter &c, const char *only) {
    // The pass before this one left the stream at its end with the fail bit set, and seekg does
    // nothing until that is cleared.
    in.clear();
    in.seekg(0);
    std::string line;
    long events = 0;
    while (std::getline(in, line)) {
        // Reaching the end of the file while reading means that the line had no newline, so it is
        // dropped even if it would parse.
        if (in.eof()) {
            c.skipped++;
            break;
        }
        // Looked for in the raw text, before the costly parse, so the first pass does not decode
        // lines that hold images.
        if (only && line.find(only) == std::string::npos)
            continue;
        // With exceptions turned off a bad line gives a value that is no object, and it is counted
        // as skipped below.
        json e = json::parse(utf8_clean(line), nullptr, false);
        if (!e.is_object() || !e.contains("ev")) {
            c.skipped++;
            continue;
        }
        events++;
        c.event(e);
    }
    return events;
}

// Room around the path on the field drawn, cm.
static const double kMargin = 60;

// Makes the trace and images in `out` and fills `rec`. On false `why` tells the reason and `rec`
// may be filled only in part.
bool recording_convert(const std::string &file, const std::string &out, Recording &rec,
                       std::string &why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot read " + file + ": " + strerror(errno);
        return false;
    }
    if ((mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir((out + "/frames").c_str(), 0755) != 0 && errno != EEXIST)) {
        why = "cannot make " + out + "/frames: " + strerror(errno);
        return false;
    }
    // The path's extent first, so that the field holds it with the start
    // where the path needs it.
    Converter first;
    // This converter has no trace file, so it writes nothing; it starts at (0, 0), and its path is
    // relative to the start.
    recording_pass(in, first, "\"serial_");
    // Starting from 0 keeps the start point within the extent, also when the path is empty.
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (const auto &p : first.path) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    Converter c;
    c.out = out;
    // With x running from -50 to 200, the start is put at 110 and the width is 200 + 50 + 120 =
    // 370, so the path lies between 60 and 310, a margin from each side.
    c.rk.x = kMargin - min_x;
    c.rk.y = kMargin - min_y;
    rec.width = std::ceil(max_x - min_x + 2 * kMargin);
    rec.height = std::ceil(max_y - min_y + 2 * kMargin);
    rec.start_x = c.rk.x;
    rec.start_y = c.rk.y;
    c.trace = fopen((out + "/trace.jsonl").c_str(), "w");
    if (!c.trace) {
        why = "cannot write " + out + "/trace.jsonl: " + strerror(errno);
        return false;
    }
    c.write(TraceLine(0, "start").text("world", kRecordedField));
    c.pose(0);
    long events = recording_pass(in, c, nullptr);
    c.write(TraceLine(c.end_us, "end").num("x", c.rk.x, 1).num("y", c.rk.y, 1).num("h", c.rk.h, 1));
    // Buffered lines may fail to reach the disk only at the close, so its result counts. It must
    // also come before the caller reads the trace back.
    bool ok = fclose(c.trace) == 0;
    if (!ok || events == 0) {
        why = events == 0 ? file + " holds no event of a recording" : "cannot write the trace";
        return false;
    }
    rec.path = c.path;
    // A recording without arguments still gets a command line, made of the program's name alone.
    rec.argv = c.argv.empty() ? std::vector<std::string>{c.program} : c.argv;
    rec.program = c.program;
    rec.end_us = c.end_us;
    rec.events = events;
    rec.skipped = c.skipped;
    rec.full = c.full;
    rec.frames = c.frames;
    return true;
}

} // namespace sim

namespace sim {

static const char kReportUsage[] = "usage: robot-sim report FILE [--out DIR] [--mcap FILE]\n";

// The field of a recorded run: the path's extent, no walls, no obstacles.
static World recording_world(const Recording &rec) {
    // Built as the text of a world file so that it passes the same parser; that may throw, which
    // report_main catches. The heading of 0 matches where the reckoning starts.
    json w = {{"name", kRecordedField},
              {"field", {{"width", rec.width}, {"height", rec.height}, {"walled", false}}},
              {"robot", {{"x", rec.start_x}, {"y", rec.start_y}, {"heading", 0}}}};
    return world_parse(w.dump(), "(recording)");
}

static std::string recording_seconds(int64_t us) {
    char b[32];
    snprintf(b, sizeof b, "%.3f s", (double)us / 1e6);
    return b;
}

// Ends with 0 when the outputs were written, 2 for a wrong command line or a recording that cannot
// be used, and 3 when making an output failed.
int report_main(int argc, char **argv) {
    std::string file, out = "robot-sim-report", mcap;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        // An option given last, with no value after it, falls through to the error below, as does
        // a second file name.
        if ((a == "--out" || a == "--mcap") && i + 1 < argc) {
            (a == "--out" ? out : mcap) = argv[++i];
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = a;
        } else {
            fprintf(stderr, "robot-sim report: unknown option or missing value '%s'\n%s", a.c_str(),
                    kReportUsage);
            return 2;
        }
    }
    if (file.empty()) {
        fputs(kReportUsage, stderr);
        return 2;
    }
    Recording rec;
    std::string why;
    if (!recording_convert(file, out, rec, why)) {
        fprintf(stderr, "robot-sim report: %s\n", why.c_str());
        return errno == 0 || why.find("cannot read") == 0 ||
                       why.find("holds no") != std::string::npos
                   ? 2
                   : 3;
    }
    World world;
    try {
        world = recording_world(rec);
    } catch (const std::exception &e) {
        fprintf(stderr, "robot-sim report: the recorded path does not fit a field: %s\n", e.what());
        return 2;
    }
    RunRecord r;
    // The record only points at the world, so `world` must outlive `r`.
    r.world = &world;
    r.world_file = file;
    r.argv = rec.argv;
    r.out = out;
    r.path = rec.path;
    if (!run_record_load(r, out + "/trace.jsonl", why)) {
        fprintf(stderr, "robot-sim report: %s\n", why.c_str());
        return 3;
    }
    // Set after the load, so that the recording's own end stands over anything the trace gave.
    r.end_us = rec.end_us;
    r.recorded = true;
    r.ended = "the recording ends at " + recording_seconds(rec.end_us) +
              (rec.full ? " (it reached its size cap)" : "");
    if (!report_write(r, out + "/report.html", why)) {
        fprintf(stderr, "robot-sim report: %s/report.html: %s\n", out.c_str(), why.c_str());
        return 3;
    }
    // Written last, so the report is already in place if the log fails.
    if (!mcap.empty() && !mcap_log_write(r, mcap, why)) {
        fprintf(stderr, "robot-sim report: %s: %s\n", mcap.c_str(), why.c_str());
        return 3;
    }
    printf("robot-sim report: %s/report.html: %ld events, %d camera frame(s), %s", out.c_str(),
           rec.events, rec.frames, recording_seconds(rec.end_us).c_str());
    if (rec.skipped)
        printf("; %ld line(s) cut or unreadable, left out", rec.skipped);
    printf("\n");
    return 0;
}

} // namespace sim
