// A trace line split into its fields without a JSON parser: a flat object
// (numbers, strings, true, false and null, nothing nested), as every trace
// line robot-sim writes is. The report copies the fields' text as it
// stands, and builds the records it needs from them.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace sim {

struct TraceField {
    std::string_view key;   // between its quotes, any escapes as written
    std::string_view value; // its JSON text: a string with its quotes, a number or a literal
    bool text() const {
        return value[0] == '"';
    }
};

// The fields of `line`, in their order; false when it is not a flat JSON
// object (nested values, or not valid JSON at all).
bool trace_fields(std::string_view line, std::vector<TraceField> &fields);

// The record the fields make, as a JSON parser would make it from their
// line; false when a key or a text holds an escape (the caller parses the
// line instead).
bool trace_fields_json(const std::vector<TraceField> &fields, nlohmann::json &record);

} // namespace sim
