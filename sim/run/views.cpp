// The run report and the MCAP log, made after the run from the trace just
// written, the robot's path and the camera frames.
#include "mcap_log.h"
#include "report.h"
#include "session.h"

#include <cstdio>
#include <cstring>

namespace sim {

void Session::write_views(int status) {
    if (!opt_.report && opt_.mcap.empty())
        return;
    stages_.keep(frames_);
    RunRecord r;
    r.world = &w_;
    r.world_file = opt_.world;
    r.argv = opt_.argv;
    r.out = out_;
    for (const auto &p : model_.path())
        r.path.push_back({p.t_us, p.pose.x, p.pose.y, p.pose.h});
    Pose end = model_.pose();
    if (r.path.empty() || r.path.back().t_us < model_.now())
        r.path.push_back({model_.now(), end.x, end.y, end.h});
    r.ended = result_.exited   ? "exit status " + std::to_string(result_.status)
              : result_.signal ? "ended by signal " + std::to_string(result_.signal) + " (" +
                                     strsignal(result_.signal) + ")"
                               : "did not end";
    r.sim_status = status;
    r.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    std::string why;
    std::string report = out_ + "/report.html", mcap = absolute(opt_.mcap);
    // The report alone needs only some of the records parsed.
    if (!run_record_load(r, out_ + "/trace.jsonl", why, !opt_.mcap.empty())) {
        rec_.write_failed(opt_.report ? report : mcap, why);
        return;
    }
    if (opt_.report && !report_write(r, report, why))
        rec_.write_failed(report, why);
    if (!opt_.mcap.empty() && !mcap_log_write(r, mcap, why))
        rec_.write_failed(mcap, why);
}

} // namespace sim
