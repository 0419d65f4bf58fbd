#include "report.h"
#include "geometry.h"
#include "trace_fields.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <string_view>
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

json report_path(const RunRecord &r) {
    json path = json::array();
    for (const auto &p : r.path)
        path.push_back({p.t_us / 1000, r1(p.x), r1(p.y), r1(p.h)});
    return path;
}

// r1(v) as JSON, written without a JSON library: a path has thousands.
void append_r1(std::string &out, double v) {
    if (!(std::fabs(v) < 1e15)) {
        out += json(r1(v)).dump();
        return;
    }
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

// Text from the trace as it goes into the page: '<' only occurs inside
// JSON strings; written as \u003c it can never end the script element the
// data sits in.
void append_safe(std::string &out, std::string_view text) {
    size_t from = 0, at;
    while ((at = text.find('<', from)) != std::string_view::npos) {
        out.append(text, from, at - from);
        out += "\\u003c";
        from = at + 1;
    }
    out.append(text, from, std::string_view::npos);
}

void append_number(std::string &out, int n) {
    if (!out.empty())
        out += ',';
    out += std::to_string(n);
}

// The trace records as the page takes them: for each kind of record (its
// ev and the names and kinds of its other fields), a column of each
// field's values in the order of the records, a text as its number in one
// table of texts (a program line, a command's name, a frame's meaning each
// written once); and for each record, its kind. The values are copied from
// the lines as they stand. A line that is not flat JSON goes in whole.
class TraceColumns {
  public:
    void add(const std::string &line);
    void write(std::string &out) const;

  private:
    struct Kind {
        std::string_view ev; // its JSON text, empty when the records have none
        std::vector<std::string_view> keys;
        std::vector<bool> text; // the column holds texts' numbers
        std::vector<std::string> columns;
        std::string whole; // the records of the kind that is not split
    };
    int kind_of(std::string_view ev, size_t skip, bool meant);
    int text_number(std::string_view quoted);
    int meaning(const std::string &line);
    void add_whole(const std::string &line);

    std::vector<TraceField> fields_;
    std::vector<Kind> kinds_;
    int whole_ = -1;
    std::unordered_map<std::string_view, int> texts_;
    std::string table_;
    std::unordered_map<std::string_view, int> meanings_; // a line after its time
    std::deque<std::string> made_;                       // the meanings' JSON texts
    std::string order_;
};

int TraceColumns::text_number(std::string_view quoted) {
    auto it = texts_.find(quoted);
    if (it != texts_.end())
        return it->second;
    int n = (int)texts_.size();
    texts_.emplace(quoted, n);
    if (n)
        table_ += ',';
    append_safe(table_, quoted);
    return n;
}

// A frame's or answer's meaning as a text's number. Most of them repeat an
// earlier one but for their time ("ask the run mode" thousands of times):
// a meaning is made once for each.
int TraceColumns::meaning(const std::string &line) {
    std::string_view rest = line;
    if (fields_[0].key == "t")
        rest.remove_prefix(
            (size_t)(fields_[0].value.data() + fields_[0].value.size() - line.data()));
    auto it = meanings_.find(rest);
    if (it != meanings_.end())
        return it->second;
    json j;
    if (!trace_fields_json(fields_, j))
        j = json::parse(line, nullptr, false);
    made_.push_back(json(run_link_meaning(j)).dump(-1, ' ', false, json::error_handler_t::replace));
    int n = text_number(made_.back());
    meanings_.emplace(rest, n);
    return n;
}

// The kind of the record in fields_ but its field `skip` (its ev), added
// when new.
int TraceColumns::kind_of(std::string_view ev, size_t skip, bool meant) {
    size_t want = fields_.size() - (skip < fields_.size()) + meant;
    for (size_t k = 0; k < kinds_.size(); k++) {
        const Kind &kind = kinds_[k];
        if ((int)k == whole_ || kind.ev != ev || kind.keys.size() != want)
            continue;
        bool same = true;
        for (size_t i = 0, c = 0; same && i < fields_.size(); i++)
            if (i != skip) {
                same = kind.keys[c] == fields_[i].key && kind.text[c] == fields_[i].text();
                c++;
            }
        if (same)
            return (int)k;
    }
    Kind kind;
    kind.ev = ev;
    for (size_t i = 0; i < fields_.size(); i++)
        if (i != skip) {
            kind.keys.push_back(fields_[i].key);
            kind.text.push_back(fields_[i].text());
        }
    if (meant) {
        kind.keys.push_back("meaning");
        kind.text.push_back(true);
    }
    kind.columns.resize(kind.keys.size());
    kinds_.push_back(std::move(kind));
    return (int)kinds_.size() - 1;
}

void TraceColumns::add_whole(const std::string &line) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_object())
        return;
    const std::string &ev = run_ev(j);
    if (ev == "frame" || ev == "answer")
        j["meaning"] = run_link_meaning(j);
    if (whole_ < 0) {
        whole_ = (int)kinds_.size();
        kinds_.emplace_back();
    }
    std::string &rows = kinds_[whole_].whole;
    if (!rows.empty())
        rows += ',';
    append_safe(rows, j.dump(-1, ' ', false, json::error_handler_t::replace));
    append_number(order_, whole_);
}

size_t ev_field(const std::vector<TraceField> &fields) {
    for (size_t i = 0; i < fields.size(); i++)
        if (fields[i].key == "ev" && fields[i].text())
            return i;
    return fields.size();
}

void TraceColumns::add(const std::string &line) {
    if (!trace_fields(line, fields_)) {
        add_whole(line);
        return;
    }
    size_t ev_at = ev_field(fields_);
    std::string_view ev = ev_at < fields_.size() ? fields_[ev_at].value : std::string_view();
    bool meant = ev == "\"frame\"" || ev == "\"answer\"";
    int mean = meant ? meaning(line) : -1;
    if (meant) { // the meaning made here stands for one of the record's own
        auto own = [](const TraceField &f) { return f.key == "meaning"; };
        fields_.erase(std::remove_if(fields_.begin(), fields_.end(), own), fields_.end());
        ev_at = ev_field(fields_);
    }
    Kind &kind = kinds_[kind_of(ev, ev_at, meant)];
    size_t c = 0;
    for (size_t i = 0; i < fields_.size(); i++) {
        if (i == ev_at)
            continue;
        std::string &col = kind.columns[c++];
        if (fields_[i].text()) {
            append_number(col, text_number(fields_[i].value));
        } else {
            if (!col.empty())
                col += ',';
            col.append(fields_[i].value);
        }
    }
    if (meant)
        append_number(kind.columns[c], mean);
    append_number(order_, (int)(&kind - kinds_.data()));
}

void TraceColumns::write(std::string &out) const {
    out += "{\"order\":[" + order_ + "],\"kinds\":[";
    for (size_t k = 0; k < kinds_.size(); k++) {
        const Kind &kind = kinds_[k];
        out += k ? ",{" : "{";
        if ((int)k == whole_) {
            out += "\"whole\":[" + kind.whole + "]}";
            continue;
        }
        if (!kind.ev.empty()) {
            out += "\"ev\":";
            append_safe(out, kind.ev);
            out += ',';
        }
        out += "\"keys\":[";
        for (size_t c = 0; c < kind.keys.size(); c++) {
            out += c ? ",\"" : "\"";
            append_safe(out, kind.keys[c]);
            out += '"';
        }
        out += "],\"text\":[";
        for (size_t c = 0; c < kind.text.size(); c++)
            out += std::string(c ? "," : "") + (kind.text[c] ? "1" : "0");
        out += "],\"columns\":[";
        for (size_t c = 0; c < kind.columns.size(); c++)
            out += (c ? ",[" : "[") + kind.columns[c] + "]";
        out += "]}";
    }
    out += "],\"texts\":[" + table_ + "]}";
}

} // namespace

json report_data(const RunRecord &r) {
    json d = report_frame(r);
    d["path"] = report_path(r);
    d["trace"] = report_trace(r);
    return d;
}

bool report_write(const RunRecord &r, const std::string &path, std::string &why) {
    TraceColumns columns;
    for (const auto &line : r.trace_text)
        columns.add(line);
    std::string data;
    append_safe(data, report_frame(r).dump(-1, ' ', false, json::error_handler_t::replace));
    data.pop_back(); // its closing brace: the path and the records follow
    data += ",\"path\":";
    append_path(data, r);
    data += ",\"records\":";
    columns.write(data);
    data += '}';
    std::string_view page = kReportPage;
    const std::string_view mark = "\"__RUN_DATA__\"";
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
    if (fclose(f) != 0 && ok) {
        why = strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace sim
