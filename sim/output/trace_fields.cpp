/*
 * Checks a line against the JSON grammar with one forward cursor and hands out views into the line
 * instead of copies, so the fields last only as long as the line's buffer. trace_fields() loops
 * over field(), which reads a key with quoted() and a value with token(); each helper moves the
 * shared Scan past what it accepts, and the first mismatch ends the scan. trace_fields_json()
 * relies on those checks when it looks at first characters and strips quotes.
 */
#include "trace_fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <locale.h>
#include <stdlib.h>
#include <string>

namespace sim {

namespace {

// at() and digit() are false at the end of the text, so the grammar code can test them without
// checking the length first.
struct Scan {
    std::string_view s;
    size_t i = 0;
    bool at(char c) const {
        return i < s.size() && s[i] == c;
    }
    bool digit() const {
        return i < s.size() && s[i] >= '0' && s[i] <= '9';
    }
    void space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            i++;
    }
    void digits() {
        while (digit())
            i++;
    }
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape at p.i (just past the 'u'), or -1.
long hex4(Scan &p) {
    // Checked once here, so the loop can read four characters freely.
    if (p.i + 4 > p.s.size())
        return -1;
    long v = 0;
    for (int k = 0; k < 4; k++) {
        int d = hex_digit(p.s[p.i++]);
        if (d < 0)
            return -1;
        // For 00e9 the value runs 0, 0, 14, 233.
        v = v * 16 + d;
    }
    return v;
}

// An escape after its backslash; a surrogate only as a whole pair, as
// parsers take them.
bool escape(Scan &p) {
    if (p.i >= p.s.size())
        return false;
    char c = p.s[p.i++];
    if (c != 'u')
        return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
               c == 't';
    long u = hex4(p);
    if (u >= 0xdc00 && u <= 0xdfff)
        return false;
    if (u < 0xd800 || u > 0xdbff)
        return u >= 0;
    if (p.i + 2 > p.s.size() || p.s[p.i] != '\\' || p.s[p.i + 1] != 'u')
        return false;
    p.i += 2;
    long low = hex4(p);
    return low >= 0xdc00 && low <= 0xdfff;
}

// A string at p.i (its opening quote); the text is valid UTF-8 already.
bool quoted(Scan &p) {
    p.i++;
    while (p.i < p.s.size()) {
        // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and be taken
        // for control characters.
        unsigned char c = (unsigned char)p.s[p.i++];
        if (c == '"')
            return true;
        if (c < 0x20 || (c == '\\' && !escape(p)))
            return false;
    }
    return false;
}

// Whether a number's text is one a double holds: a parser refuses one
// that overflows (a trace never has such; only an exponent or some 300
// digits can make one).
bool finite(std::string_view text) {
    // Fewer than 300 characters without an exponent stay below 1e300, well within a double's range
    // of about 1.8e308, so most numbers skip the conversion.
    if (text.size() < 300 && text.find_first_of("eE") == std::string_view::npos)
        return true;
    // Made once and kept; the "C" locale reads '.' as the decimal point whatever locale the
    // process has set.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    std::string copy(text);
    return std::isfinite(strtod_l(copy.c_str(), nullptr, c));
}

bool numeral(Scan &p) {
    size_t from = p.i;
    if (p.at('-'))
        p.i++;
    // A leading zero stands alone: of 012 only the 0 is taken, and the 12 left over makes
    // trace_fields() refuse the line.
    if (p.at('0'))
        p.i++;
    else if (p.digit())
        p.digits();
    else
        return false;
    if (p.at('.')) {
        p.i++;
        if (!p.digit())
            return false;
        p.digits();
    }
    if (p.at('e') || p.at('E')) {
        p.i++;
        if (p.at('+') || p.at('-'))
            p.i++;
        if (!p.digit())
            return false;
        p.digits();
    }
    return finite(p.s.substr(from, p.i - from));
}

bool word(Scan &p) {
    for (std::string_view w : {"true", "false", "null"})
        if (p.s.substr(p.i, w.size()) == w) {
            p.i += w.size();
            return true;
        }
    return false;
}

bool token(Scan &p) {
    if (p.at('"'))
        return quoted(p);
    if (p.at('-') || p.digit())
        return numeral(p);
    return word(p);
}

bool field(Scan &p, std::vector<TraceField> &fields) {
    p.space();
    size_t key = p.i;
    if (!p.at('"') || !quoted(p))
        return false;
    // p.i is just past the closing quote. For "t" at 0 the scan ends at 3, key_end is 2, and the
    // view is the one character at 1.
    size_t key_end = p.i - 1;
    p.space();
    if (!p.at(':'))
        return false;
    p.i++;
    p.space();
    size_t from = p.i;
    if (!token(p))
        return false;
    fields.push_back({p.s.substr(key + 1, key_end - key - 1), p.s.substr(from, p.i - from)});
    p.space();
    return true;
}

bool has_escape(std::string_view s) {
    return s.find('\\') != std::string_view::npos;
}

// A number's text as a parser keeps it: a whole number as a signed or an
// unsigned one while it fits, otherwise a double.
bool number_json(std::string_view v, nlohmann::json &out) {
    const char *from = v.data(), *to = v.data() + v.size();
    // A whole number too big for its type, such as 18446744073709551616, falls through and becomes
    // a double.
    if (v.find_first_of(".eE") == std::string_view::npos) {
        if (v[0] == '-') {
            int64_t n;
            if (std::from_chars(from, to, n).ec == std::errc()) {
                out = n;
                return true;
            }
        } else {
            uint64_t n;
            if (std::from_chars(from, to, n).ec == std::errc()) {
                out = n;
                return true;
            }
        }
    }
    double d;
    if (std::from_chars(from, to, d).ec != std::errc())
        return false;
    out = d;
    return true;
}

} // namespace

bool trace_fields(std::string_view line, std::vector<TraceField> &fields) {
    // On failure the fields read so far remain, so they count only when the result is true.
    fields.clear();
    Scan p{line};
    p.space();
    if (!p.at('{'))
        return false;
    p.i++;
    p.space();
    // The empty object is handled apart because field() insists on a key, which also refuses a
    // comma before the closing brace.
    if (p.at('}')) {
        p.i++;
    } else {
        for (;;) {
            if (!field(p, fields))
                return false;
            if (p.at('}')) {
                p.i++;
                break;
            }
            if (!p.at(','))
                return false;
            p.i++;
        }
    }
    p.space();
    // Anything but white space after the brace makes the line invalid.
    return p.i == line.size();
}

bool trace_fields_json(const std::vector<TraceField> &fields, nlohmann::json &record) {
    record = nlohmann::json::object();
    auto &object = record.get_ref<nlohmann::json::object_t &>();
    for (const TraceField &f : fields) {
        if (has_escape(f.key))
            return false;
        // A repeated key finds its earlier entry and overwrites it, so the last value wins.
        nlohmann::json &v = object[std::string(f.key)];
        std::string_view t = f.value;
        if (t[0] == '"') {
            if (has_escape(t))
                return false;
            v = std::string(t.substr(1, t.size() - 2));
        } else if (t == "true" || t == "false") {
            v = t == "true";
        } else if (t == "null") {
            v = nullptr;
        } else if (!number_json(t, v)) {
            return false;
        }
    }
    return true;
}

} // namespace sim
