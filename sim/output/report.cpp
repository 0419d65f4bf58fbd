/*
 * Gathers a finished run into JSON and sets it into the HTML page. report_write builds the data in
 * one string: report_frame gives the world, run, shots and decision times, append_path adds the
 * path and the run's columns add the records; it then writes the page up to the mark, the data and
 * the rest of the page. report_data builds a similar object as a json value, with the records
 * under "trace" and controller frames and answers explained in words.
 */
#include "report.h"
#include "geometry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace sim {

extern const char kReportPage[]; // report_page.html, built in

namespace {

using json = nlohmann::json;

double r1(double v) {
    return std::round(v * 10) / 10;
}

json xy(Vec2 v) {
    return {r1(v.x), r1(v.y)};
}

json world_data(const World &w) {
    json segments = json::array();
    // A pair of points stays an array: the json library makes an object of a braced list only when
    // every element is a pair that begins with a string, and here they begin with numbers.
    for (const auto &s : obstacles_of(w).segments)
        segments.push_back({xy(s.a), xy(s.b)});
    json boxes = json::array();
    for (const auto &b : w.boxes)
        boxes.push_back({{"at", xy(b.centre)}, {"width", b.width}, {"depth", b.depth}});
    json cones = json::array();
    for (const auto &c : w.cones)
        cones.push_back({{"at", xy(c.centre)}, {"radius", c.radius}});
    json cards = json::array();
    for (const auto &c : w.cards)
        cards.push_back(
            {{"at", xy(c.centre)}, {"facing", c.facing}, {"width", c.width}, {"digit", c.digit}});
    json balls = json::array();
    for (const auto &b : w.balls)
        balls.push_back({{"at", xy(b.centre)}, {"radius", b.radius}});
    json rangers = json::array();
    for (const auto &g : w.rangers)
        rangers.push_back({{"name", g.name},
                           {"address", g.address},
                           {"mount", xy(g.mount)},
                           {"dir", g.dir},
                           {"beam", g.beam},
                           {"range", g.range}});
    json events = json::array();
    for (const auto &e : w.events)
        events.push_back({{"at", e.at}, {"what", e.what}, {"volts", e.volts}});
    json switches = json::object();
    // JSON object keys are strings, so the numeric key is turned into text.
    for (const auto &kv : w.switches)
        switches[std::to_string(kv.first)] = kv.second;
    return {{"name", w.name},
            {"width", w.width},
            {"height", w.height},
            {"segments", segments},
            {"boxes", boxes},
            {"cones", cones},
            {"cards", cards},
            {"balls", balls},
            {"start", {r1(w.start.x), r1(w.start.y), w.heading}},
            {"radius", w.radius},
            {"footprint",
             {{"rect", w.footprint.rect},
              {"length", w.footprint.length},
              {"width", w.footprint.width},
              {"axle", w.footprint.axle}}},
            {"rangers", rangers},
            {"intake",
             {{"mount", xy(w.intake.mount)},
              {"radius", w.intake.radius},
              {"pin", w.intake.pin},
              {"ball", w.intake.ball}}},
            {"camera",
             {{"present", w.camera.present}, {"mount", xy(w.camera.mount)}, {"fov", w.camera.fov}}},
            {"switches", switches},
            {"battery", w.controller.battery},
            {"events", events}};
}

json report_path(const RunRecord &r) {
    json path = json::array();
    // A point is four numbers: whole milliseconds, then x, y and h to one decimal. append_path
    // must keep the same order.
    for (const auto &p : r.path)
        path.push_back({p.t_us / 1000, r1(p.x), r1(p.y), r1(p.h)});
    return path;
}

// r1(v) as JSON, written without a JSON library: a path has thousands.
void append_r1(std::string &out, double v) {
    // NaN, infinities and huge values fail this test and go through the library, which writes null
    // for those that are not finite; below the limit v * 10 fits a long long.
    if (!(std::fabs(v) < 1e15)) {
        out += json(r1(v)).dump();
        return;
    }
    // The sign is written apart because n / 10 loses it for small values: -0.34 gives n = -3 and
    // then "-0.3".
    long long n = std::llround(v * 10);
    if (n < 0) {
        out += '-';
        n = -n;
    }
    out += std::to_string(n / 10);
    out += '.';
    out += (char)('0' + n % 10);
}

// report_path's dump.
void append_path(std::string &out, const RunRecord &r) {
    out += '[';
    for (const auto &p : r.path) {
        // Comparing addresses finds the first point, the one without a comma before it.
        if (&p != r.path.data())
            out += ',';
        out += '[';
        out += std::to_string(p.t_us / 1000);
        for (double v : {p.x, p.y, p.h}) {
            out += ',';
            append_r1(out, v);
        }
        out += ']';
    }
    out += ']';
}

// All of the page's data but the path and the trace records.
json report_frame(const RunRecord &r) {
    json shots = json::array();
    for (const auto &s : r.shots) {
        json stages = json::array();
        for (const auto &st : s.stages)
            stages.push_back({st.first, st.second});
        shots.push_back(
            {{"frame", s.frame}, {"ms", s.t_us / 1000}, {"file", s.file}, {"stages", stages}});
    }
    json decided = json::array();
    for (int64_t us : r.decided_us)
        decided.push_back(us / 1000);
    std::string program;
    for (const auto &a : r.argv)
        program += (program.empty() ? "" : " ") + a;
    // A run without a world still gives valid data: seed 0 here and an empty object for the world
    // below.
    json run = {{"world_file", r.world_file}, {"seed", r.world ? r.world->seed : 0},
                {"program", program},         {"ended", r.ended},
                {"status", r.sim_status},     {"end_ms", r.end_us / 1000},
                {"wall_s", r.wall_s},         {"recorded", r.recorded}};
    return {{"world", r.world ? world_data(*r.world) : json::object()},
            {"run", run},
            {"shots", shots},
            {"decided_ms", decided}};
}

// The trace records with a controller frame's or answer's meaning in words.
json report_trace(const RunRecord &r) {
    json trace = json::array();
    for (const auto &j : r.trace) {
        json k = j;
        const std::string &ev = run_ev(j);
        if (ev == "frame" || ev == "answer")
            k["meaning"] = run_link_meaning(j);
        trace.push_back(k);
    }
    return trace;
}

} // namespace

json report_data(const RunRecord &r) {
    json d = report_frame(r);
    d["path"] = report_path(r);
    d["trace"] = report_trace(r);
    return d;
}

bool report_write(const RunRecord &r, const std::string &path, std::string &why) {
    std::string data;
    // Text that is not valid UTF-8 would make dump throw; the replace handler puts U+FFFD in its
    // place.
    trace_columns_append_safe(data,
                              report_frame(r).dump(-1, ' ', false, json::error_handler_t::replace));
    data.pop_back(); // its closing brace: the path and the records follow
    data += ",\"path\":";
    append_path(data, r);
    data += ",\"records\":";
    r.columns.write(data);
    data += '}';
    std::string_view page = kReportPage;
    const std::string_view mark = "\"__RUN_DATA__\"";
    // Clamping both positions keeps substr from throwing when the mark is not found: at is then
    // the page's size and rest is empty. The mark includes its quotes, so the JSON object replaces
    // a whole string literal.
    size_t at = std::min(page.find(mark), page.size());
    std::string_view rest = page.substr(std::min(page.size(), at + mark.size()));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        why = strerror(errno);
        return false;
    }
    bool ok = fwrite(page.data(), 1, at, f) == at &&
              fwrite(data.data(), 1, data.size(), f) == data.size() &&
              fwrite(rest.data(), 1, rest.size(), f) == rest.size();
    if (!ok)
        why = strerror(errno);
    // fclose flushes, so a full disk may show only here. why keeps the earlier reason when a write
    // has already failed, and the file is closed either way.
    if (fclose(f) != 0 && ok) {
        why = strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace sim
