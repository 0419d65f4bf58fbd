/*
 * Packs trace records into comma-joined JSON text as they arrive, so that write() only has to wrap
 * the pieces. add() finds or makes the kind that matches a record's field names and types, appends
 * one value to each of its columns, and puts the kind's index in order_. Row n of a kind is the
 * n-th entry of each of its columns, so a record must add to all of them or none. Strings and
 * meanings share one numbered table, while lines that are not flat go whole into a kind of their
 * own.
 */
#include "trace_columns.h"
#include "run_record.h"

#include <algorithm>

namespace sim {

using json = nlohmann::json;

void trace_columns_append_safe(std::string &out, std::string_view text) {
    size_t from = 0, at;
    while ((at = text.find('<', from)) != std::string_view::npos) {
        out.append(text, from, at - from);
        out += "\\u003c";
        from = at + 1;
    }
    out.append(text, from, std::string_view::npos);
}

namespace {

void append_number(std::string &out, int n) {
    if (!out.empty())
        out += ',';
    out += std::to_string(n);
}

// Without a string "ev" the result is fields.size(), an index no field has, so nothing is skipped
// later and a numeric "ev" stays an ordinary column.
size_t ev_field(const std::vector<TraceField> &fields) {
    for (size_t i = 0; i < fields.size(); i++)
        if (fields[i].key == "ev" && fields[i].text())
            return i;
    return fields.size();
}

} // namespace

int TraceColumns::text_number(std::string_view quoted) {
    auto it = texts_.find(quoted);
    if (it != texts_.end())
        return it->second;
    // The count before insertion is also the text's position in table_, so the two must grow
    // together.
    int n = (int)texts_.size();
    // The map's key has to view the copy in kept_, since `quoted` may point into a line or a local
    // string that is soon gone. A deque leaves its elements in place as it grows.
    kept_.emplace_back(quoted);
    texts_.emplace(kept_.back(), n);
    if (n)
        table_ += ',';
    trace_columns_append_safe(table_, quoted);
    return n;
}

// A frame's or answer's meaning as a text's number. Most of them repeat an
// earlier one but for their time ("ask the run mode" thousands of times):
// a meaning is made once for each.
int TraceColumns::meaning(std::string_view line, const std::vector<TraceField> &fields) {
    std::string_view rest = line;
    // For {"t":1.5,"ev":"frame"} the key becomes ,"ev":"frame"} and matches the same frame at
    // another time. When "t" is not first, the whole line is the key.
    if (fields[0].key == "t")
        rest.remove_prefix((size_t)(fields[0].value.data() + fields[0].value.size() - line.data()));
    auto it = meanings_.find(rest);
    if (it != meanings_.end())
        return it->second;
    json j;
    if (!trace_fields_json(fields, j))
        j = json::parse(line, nullptr, false);
    // Dumped with its quotes, a meaning has the same form as a string taken from a line, so equal
    // texts share one number.
    std::string words =
        json(run_link_meaning(j)).dump(-1, ' ', false, json::error_handler_t::replace);
    int n = text_number(words);
    kept_.emplace_back(rest);
    meanings_.emplace(kept_.back(), n);
    return n;
}

// The kind of the record of `fields` but its field `skip` (its ev), added
// when new.
int TraceColumns::kind_of(const std::vector<TraceField> &fields, std::string_view ev, size_t skip,
                          bool meant) {
    // Five fields with an ev and a meaning give 5 - 1 + 1 = 5 columns. Equal counts also keep
    // kind.keys[c] in range below.
    size_t want = fields.size() - (skip < fields.size()) + meant;
    for (size_t k = 0; k < kinds_.size(); k++) {
        const Kind &kind = kinds_[k];
        // The whole kind has no ev and no keys, so an empty object would match it if it were not
        // passed over.
        if ((int)k == whole_ || kind.ev != ev || kind.keys.size() != want)
            continue;
        bool same = true;
        for (size_t i = 0, c = 0; same && i < fields.size(); i++)
            if (i != skip) {
                same = kind.keys[c] == fields[i].key && kind.text[c] == fields[i].text();
                c++;
            }
        if (same)
            return (int)k;
    }
    Kind kind;
    kind.ev = ev;
    for (size_t i = 0; i < fields.size(); i++)
        if (i != skip) {
            kind.keys.emplace_back(fields[i].key);
            kind.text.push_back(fields[i].text());
        }
    if (meant) {
        kind.keys.push_back("meaning");
        kind.text.push_back(true);
    }
    kind.columns.resize(kind.keys.size());
    kinds_.push_back(std::move(kind));
    return (int)kinds_.size() - 1;
}

void TraceColumns::add_whole(std::string_view line) {
    // With exceptions off, a line that does not parse gives a discarded value, which is no object
    // and is dropped.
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
    trace_columns_append_safe(rows, j.dump(-1, ' ', false, json::error_handler_t::replace));
    append_number(order_, whole_);
}

void TraceColumns::add(std::string_view line, std::vector<TraceField> &fields, bool flat) {
    if (!flat) {
        add_whole(line);
        return;
    }
    size_t ev_at = ev_field(fields);
    // The value keeps its JSON quotes, hence the quoted names compared below.
    std::string_view ev = ev_at < fields.size() ? fields[ev_at].value : std::string_view();
    bool meant = ev == "\"frame\"" || ev == "\"answer\"";
    int mean = meant ? meaning(line, fields) : -1;
    if (meant) { // the meaning made here stands for one of the record's own
        auto own = [](const TraceField &f) { return f.key == "meaning"; };
        fields.erase(std::remove_if(fields.begin(), fields.end(), own), fields.end());
        // The erase may have shifted the fields, so the old index no longer holds.
        ev_at = ev_field(fields);
    }
    int k = kind_of(fields, ev, ev_at, meant);
    // Taken only after kind_of(), which may grow kinds_ and move its elements; text_number() below
    // leaves kinds_ alone.
    Kind &kind = kinds_[k];
    size_t c = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i == ev_at)
            continue;
        std::string &col = kind.columns[c++];
        if (fields[i].text()) {
            append_number(col, text_number(fields[i].value));
        } else {
            if (!col.empty())
                col += ',';
            col.append(fields[i].value);
        }
    }
    // c now stands just past the record's own fields, at the meaning column kind_of() put last.
    if (meant)
        append_number(kind.columns[c], mean);
    append_number(order_, k);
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
            trace_columns_append_safe(out, kind.ev);
            out += ',';
        }
        out += "\"keys\":[";
        for (size_t c = 0; c < kind.keys.size(); c++) {
            out += c ? ",\"" : "\"";
            // Keys still carry the escapes of their line, so they only need quotes around them.
            trace_columns_append_safe(out, kind.keys[c]);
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

} // namespace sim
