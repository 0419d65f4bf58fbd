// What the run report and the MCAP log are made from: the world, the
// robot's path, the trace read back from its file, the camera frames with
// the stage images of each detection, and how the run went.
#pragma once

#include "trace_columns.h"
#include "world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct RunPose {
    int64_t t_us;
    double x, y, h;
};

struct RunShot {
    int frame;
    int64_t t_us;
    std::string file;                                        // relative to the output folder
    std::vector<std::pair<std::string, std::string>> stages; // name, file
};

struct RunRecord {
    const World *world = nullptr;
    std::string world_file;
    std::vector<std::string> argv;
    std::string out;           // the output folder
    std::vector<RunPose> path; // in time order
    std::vector<nlohmann::json> trace;
    TraceColumns columns;         // every record, as the report's page takes them
    long long trace_left_out = 0; // of a long trace, the records left out of these
    std::vector<RunShot> shots;
    std::vector<int64_t> decided_us; // per expectation, when it was decided
    std::string ended;               // "exit status 0", "ended by signal 15", ...
    int sim_status = 0;              // robot-sim's own exit status
    int64_t end_us = 0;
    double wall_s = 0;
    bool recorded = false; // made from a recording of the robot, not simulated
};

// Reads the trace file (bytes that are no UTF-8 become U+FFFD), every record
// into `r.columns` and the records into `r.trace`: all of them, or
// with `all` false only those the shots, the end and the decision times of
// `r.world`'s expectations look at (of patrol's, its few commands and
// program lines, none of the queries, answers and readings).
// Of a long trace, its first 20000 and last 5000 lines (or 16 and 4 MB),
// with a record {"ev": "omitted", "records": N} between.
// Fills in the shots and the decision times. Returns false, with the
// reason, when the file cannot be read.
bool run_record_load(RunRecord &r, const std::string &trace_path, std::string &why,
                     bool all = true);

// A trace line's "ev", read from its text ("" when it has none in its place).
std::string run_line_ev(const std::string &line);

// A record's "ev", without a copy ("" when it has none).
const std::string &run_ev(const nlohmann::json &record);

// A record's field, or nothing (0, "") where it has none of that kind: a
// trace that was tampered with still gets its report and its log.
double run_number(const nlohmann::json &record, const char *key);
int run_int(const nlohmann::json &record, const char *key);
std::string run_text(const nlohmann::json &record, const char *key);
int64_t run_t_us(const nlohmann::json &record); // its "t" in microseconds

// A controller frame or answer of the trace told in words: "turn at speed
// 45 by 90 deg (counter-clockwise)", "battery 11.98 V".
std::string run_link_meaning(const nlohmann::json &record);

// The stage images the vision pipeline leaves in img/ are overwritten by
// every detection; this keeps each detection's set beside its camera frame
// (frames/stages_NNNN/). Called before each new frame and at the end.
class StageKeeper {
  public:
    explicit StageKeeper(const std::string &out) : out_(out) {}
    void keep(int frame);

  private:
    std::string out_;
    std::map<std::string, std::pair<long long, long long>> seen_; // name -> mtime s, ns
};

} // namespace sim
