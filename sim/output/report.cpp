#include "report.h"
#include "geometry.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <unordered_map>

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

// All of the page's data but the trace records.
json report_frame(const RunRecord &r) {
    json path = json::array();
    for (const auto &p : r.path)
        path.push_back({p.t_us / 1000, r1(p.x), r1(p.y), r1(p.h)});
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
    json run = {{"world_file", r.world_file}, {"seed", r.world ? r.world->seed : 0},
                {"program", program},         {"ended", r.ended},
                {"status", r.sim_status},     {"end_ms", r.end_us / 1000},
                {"wall_s", r.wall_s},         {"recorded", r.recorded}};
    return {{"world", r.world ? world_data(*r.world) : json::object()},
            {"run", run},
            {"path", path},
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

// The same as report_trace's dump, made from the records' lines as read:
// each record's own text, a frame's or answer's meaning added before its
// closing brace. Most of them repeat an earlier one but for their time
// ("ask the run mode" thousands of times): a meaning is made once for each.
std::string report_trace_text(const RunRecord &r) {
    std::unordered_map<std::string, std::string> meanings; // the line after its time
    std::string out = "[";
    for (size_t i = 0; i < r.trace_text.size(); i++) {
        const std::string &line = r.trace_text[i];
        if (i)
            out += ',';
        std::string ev = run_line_ev(line);
        size_t comma = line.find(','), brace = line.rfind('}');
        if ((ev != "frame" && ev != "answer") || comma == std::string::npos ||
            brace == std::string::npos) {
            out += line;
            continue;
        }
        std::string rest = line.substr(comma);
        auto it = meanings.find(rest);
        if (it == meanings.end()) {
            json j = json::parse("{" + rest.substr(1), nullptr, false);
            std::string text = j.is_object() ? run_link_meaning(j) : "";
            it = meanings.emplace(rest, json(text).dump()).first;
        }
        out.append(line, 0, brace);
        out += ",\"meaning\":" + it->second + "}";
    }
    return out + "]";
}

} // namespace

json report_data(const RunRecord &r) {
    json d = report_frame(r);
    d["trace"] = report_trace(r);
    return d;
}

bool report_write(const RunRecord &r, const std::string &path, std::string &why) {
    // '<' only occurs inside JSON strings; written as \u003c it can never
    // end the script element the data sits in.
    json frame = report_frame(r);
    frame["trace"] = "__TRACE__";
    std::string text = frame.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string slot = "\"__TRACE__\"";
    size_t at_trace = text.find(slot);
    if (at_trace != std::string::npos)
        text.replace(at_trace, slot.size(), report_trace_text(r));
    std::string data;
    data.reserve(text.size() + text.size() / 64);
    for (char c : text) {
        if (c == '<')
            data += "\\u003c";
        else
            data += c;
    }
    std::string page = kReportPage;
    const std::string mark = "\"__RUN_DATA__\"";
    size_t at = page.find(mark);
    if (at != std::string::npos)
        page.replace(at, mark.size(), data);
    std::ofstream out(path, std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        why = strerror(errno);
        return false;
    }
    return true;
}

} // namespace sim
