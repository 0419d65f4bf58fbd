/*
 * Formats simulator events in two forms: JSON trace lines built up by chained TraceLine calls, and
 * readable lines with a time and a tag. A TraceLine's object stays open while fields are added,
 * and str() closes it in a copy. Recorder writes both forms to the streams it is given, skips a
 * null one, and can hold readable lines back until release().
 */
#include "record.h"

#include <cstring>

#include <cinttypes>

namespace sim {

std::string json_escape(const std::string &s) {
    std::string o;
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            o += "\\\"";
            break;
        case '\\':
            o += "\\\\";
            break;
        case '\n':
            o += "\\n";
            break;
        case '\r':
            o += "\\r";
            break;
        case '\t':
            o += "\\t";
            break;
        default:
            if (c < 0x20) {
                char b[8];
                snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += (char)c;
            }
        }
    }
    return o;
}

std::string fmt_time(int64_t t_us) {
    char b[32];
    // Digits below a millisecond are cut, not rounded: 1234567 gives 1.234.
    snprintf(b, sizeof b, "%" PRId64 ".%03d", t_us / 1000000, (int)((t_us % 1000000) / 1000));
    return b;
}

TraceLine::TraceLine(int64_t t_us, const char *ev) {
    // ev is inserted without escaping, so it must hold no quote, backslash or control character;
    // the same goes for the keys below.
    s_ = "{\"t\":" + fmt_time(t_us) + ",\"ev\":\"" + ev + "\"";
}

TraceLine &TraceLine::num(const char *key, double v, int decimals) {
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    // Rounding can leave a bare minus sign: -0.0004 to three decimals prints as -0.000.
    if (b[0] == '-' && std::string(b).find_first_not_of("-0.") == std::string::npos)
        snprintf(b, sizeof b, "%.*f", decimals, 0.0); // "-0.000" is 0
    s_ += std::string(",\"") + key + "\":" + b;
    return *this;
}

TraceLine &TraceLine::integer(const char *key, long long v) {
    s_ += std::string(",\"") + key + "\":" + std::to_string(v);
    return *this;
}

TraceLine &TraceLine::text(const char *key, const std::string &v) {
    s_ += std::string(",\"") + key + "\":\"" + json_escape(v) + "\"";
    return *this;
}

TraceLine &TraceLine::boolean(const char *key, bool v) {
    s_ += std::string(",\"") + key + "\":" + (v ? "true" : "false");
    return *this;
}

std::string TraceLine::str() const {
    return s_ + "}";
}

Recorder::Recorder(FILE *out, FILE *trace, bool quiet) : out_(out), trace_(trace), quiet_(quiet) {}

void Recorder::say(int64_t t_us, const char *tag, const std::string &text) {
    if (quiet_ || !out_)
        return;
    // "out" and "err" lines are printed even while holding, so they can come before held lines
    // with earlier times.
    if (holding_ && strcmp(tag, "out") != 0 && strcmp(tag, "err") != 0) {
        held_.push_back(held_line{t_us, tag, text});
        return;
    }
    print(t_us, tag, text);
}

void Recorder::print(int64_t t_us, const char *tag, const std::string &text) {
    fprintf(out_, "%10s %-4s| %s\n", fmt_time(t_us).c_str(), tag, text.c_str());
}

void Recorder::hold(bool on) {
    // Switching holding off prints nothing; the held lines wait for release().
    holding_ = on;
}

void Recorder::release() {
    for (const held_line &l : held_)
        print(l.t_us, l.tag.c_str(), l.text);
    held_.clear();
}

void Recorder::trace(const TraceLine &line) {
    if (trace_)
        fprintf(trace_, "%s\n", line.str().c_str());
}

void Recorder::flush() {
    if (out_)
        fflush(out_);
    if (trace_)
        fflush(trace_);
}

} // namespace sim
