// The trace's records as the run report's page takes them, made as the
// trace is read: for each kind of record (its ev and the names and kinds
// of its other fields), a column of each field's values in the order of
// the records, a text as its number in one table of texts (a program line,
// a command's name, a frame's meaning each written once); and for each
// record, its kind. The values are copied from the lines as they stand, a
// controller frame's or answer's meaning in words added. A line that is
// not flat JSON goes in whole.
#pragma once

#include "trace_fields.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

class TraceColumns {
  public:
    TraceColumns() = default;
    TraceColumns(const TraceColumns &) = delete; // its tables look into its own texts
    TraceColumns &operator=(const TraceColumns &) = delete;
    TraceColumns(TraceColumns &&) = default;
    TraceColumns &operator=(TraceColumns &&) = default;

    // The record of `line`, its fields as trace_fields split them (they may
    // be changed) when `flat`; a line that is no JSON object is left out.
    void add(std::string_view line, std::vector<TraceField> &fields, bool flat);
    // {"order":[...],"kinds":[...],"texts":[...]}, with '<' as \u003c.
    void write(std::string &out) const;

  private:
    struct Kind {
        std::string ev; // its JSON text, empty when the records have none
        std::vector<std::string> keys;
        std::vector<bool> text; // the column holds texts' numbers
        std::vector<std::string> columns;
        std::string whole; // the records of the kind that is not split
    };
    int kind_of(const std::vector<TraceField> &fields, std::string_view ev, size_t skip,
                bool meant);
    int text_number(std::string_view quoted);
    int meaning(std::string_view line, const std::vector<TraceField> &fields);
    void add_whole(std::string_view line);

    std::vector<Kind> kinds_;
    int whole_ = -1;
    std::deque<std::string> kept_; // the texts and meanings' keys the tables look into
    std::unordered_map<std::string_view, int> texts_;
    std::string table_;
    std::unordered_map<std::string_view, int> meanings_; // a line after its time
    std::string order_;
};

// Text from the trace as it goes into the page: '<' only occurs inside
// JSON strings; written as \u003c it can never end the script element the
// data sits in.
void trace_columns_append_safe(std::string &out, std::string_view text);

} // namespace sim
