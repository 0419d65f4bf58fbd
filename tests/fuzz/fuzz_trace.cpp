// Any bytes as a trace line, as the report reads it back: the flat-JSON
// reader never takes a line a JSON parser refuses, the record it makes is
// the parser's, and the page's columns of the line are JSON whatever it
// held.
#include "trace_columns.h"
#include "trace_fields.h"
#include "utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line = utf8_clean(std::string((const char *)data, size));
    std::vector<sim::TraceField> fields;
    bool flat = sim::trace_fields(line, fields);
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (flat && !parsed.is_object())
        abort();
    nlohmann::json record;
    if (flat && sim::trace_fields_json(fields, record) &&
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) !=
            parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        abort();
    sim::TraceColumns columns;
    columns.add(line, fields, flat);
    columns.add(line, fields, sim::trace_fields(line, fields)); // a second of its kind
    std::string out;
    columns.write(out);
    if (!nlohmann::json::accept(out) || out.find('<') != std::string::npos)
        abort();
    return 0;
}
