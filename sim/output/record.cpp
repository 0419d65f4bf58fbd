/*
 * Turns what happens in a run into console lines and JSON trace lines. A TraceLine grows by
 * chained calls and stays without its closing brace until write() adds it for the file or str()
 * for the expectation check. Console lines pass through say(), which may park them until
 * release(). Program output goes through trace_output(), which writes a head, holds a tail and
 * needs trace_output_end() to put that tail into the file.
 */
#include "record.h"
#include "expect.h"
#include "utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <cinttypes>

namespace sim {

// Text is copied as it stands where it is UTF-8; a byte that is not part of
// a whole character (a line cut inside one, binary output) is written as
// \u00XX with the byte's value, so that every trace line is valid UTF-8.
std::string json_escape(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = utf8_length(s, i);
        if (n > 1) {
            o.append(s, i, n);
            i += n;
            continue;
        }
        i++;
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
            if (c < 0x20 || n == 0) {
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

// Only stray bytes change here; quotes, backslashes and control characters stay, so the result
// still needs json_escape before it goes into JSON.
std::string utf8_escaped(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(s, i);
        if (n > 0) {
            o.append(s, i, n);
            i += n;
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", (unsigned char)s[i++]);
            o += b;
        }
    }
    return o;
}

std::string cut_mark(long long bytes) {
    return "[... " + std::to_string(bytes) + " bytes left out ...]";
}

std::string cut_middle(const std::string &s, size_t head, size_t tail) {
    if (s.size() <= head + tail)
        return s;
    auto continuation = [&](size_t i) { return ((unsigned char)s[i] & 0xc0) == 0x80; };
    size_t h = head, t = s.size() - tail;
    // A UTF-8 character has at most three continuation bytes, so three steps reach its edge. The
    // head shrinks and the tail starts later, so no half character is kept. With 10000 ASCII bytes
    // and 4096 at both ends, h is 4096 and t 5904, and the mark reports 1808 bytes.
    for (int k = 0; k < 3 && h > 0 && continuation(h); k++)
        h--;
    for (int k = 0; k < 3 && t < s.size() && continuation(t); k++)
        t++;
    return s.substr(0, h) + cut_mark((long long)(t - h)) + s.substr(t);
}

namespace {

// Appends the decimal digits of v.
void append_integer(std::string &s, long long v) {
    char b[24];
    char *end = b + sizeof b, *p = end;
    // Negating as unsigned keeps the smallest long long from overflowing.
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    s.append(p, (size_t)(end - p));
}

// Seconds with three decimals, as "%lld.%03d" of the whole seconds and the
// milliseconds.
void append_time(std::string &s, int64_t t_us) {
    if (t_us < 0) {
        char b[32];
        snprintf(b, sizeof b, "%" PRId64 ".%03d", t_us / 1000000, (int)((t_us % 1000000) / 1000));
        s += b;
        return;
    }
    append_integer(s, t_us / 1000000);
    int ms = (int)(t_us % 1000000 / 1000);
    char b[4] = {'.', (char)('0' + ms / 100), (char)('0' + ms / 10 % 10), (char)('0' + ms % 10)};
    s.append(b, 4);
}

// ,"key": in one append (trace lines are built by the ten thousand).
void append_key(std::string &s, const char *key) {
    char b[64];
    size_t n = strlen(key);
    // The quick path needs n + 4 bytes of b; a key of more than 59 characters is appended piece by
    // piece. Neither path escapes the key, so it must be plain text.
    if (n > sizeof b - 5) {
        s += ",\"";
        s += key;
        s += "\":";
        return;
    }
    b[0] = ',';
    b[1] = '"';
    memcpy(b + 2, key, n);
    b[n + 2] = '"';
    b[n + 3] = ':';
    s.append(b, n + 4);
}

// Whether text goes into a JSON string as it stands: printable ASCII
// without quote or backslash.
bool json_plain(const std::string &v) {
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    return true;
}

} // namespace

std::string fmt_time(int64_t t_us) {
    std::string s;
    append_time(s, t_us);
    return s;
}

TraceLine::TraceLine(int64_t t_us, const char *ev) {
    s_.reserve(160);
    // The time must start at offset 5, since trace_output reads it back from there.
    s_.append("{\"t\":", 5);
    append_time(s_, t_us);
    size_t n = strlen(ev);
    char b[64];
    if (n > sizeof b - 9) {
        s_ += ",\"ev\":\"";
        s_ += ev;
        s_ += '"';
        return;
    }
    memcpy(b, ",\"ev\":\"", 7);
    memcpy(b + 7, ev, n);
    b[n + 7] = '"';
    s_.append(b, n + 8);
}

TraceLine &TraceLine::num(const char *key, double v, int decimals) {
    char b[64];
    static const char *const kFormats[] = {"%.0f", "%.1f", "%.2f", "%.3f"};
    if (decimals >= 0 && decimals <= 3)
        snprintf(b, sizeof b, kFormats[decimals], v);
    else
        snprintf(b, sizeof b, "%.*f", decimals, v);
    // A small negative value such as -0.0004 is printed with a minus before nothing but zeros; a
    // text made only of minus, point and zeros is a zero.
    if (b[0] == '-' && strspn(b, "-0.") == strlen(b))
        snprintf(b, sizeof b, "%.*f", decimals, 0.0); // "-0.000" is 0
    append_key(s_, key);
    s_ += b;
    return *this;
}

TraceLine &TraceLine::integer(const char *key, long long v) {
    append_key(s_, key);
    append_integer(s_, v);
    return *this;
}

// A text of more than 8 kB (a line of output, a peer's message) keeps its
// first and last 4 kB: a trace line stays small whatever comes.
TraceLine &TraceLine::text(const char *key, const std::string &v) {
    const size_t keep = 4096;
    std::string cut;
    if (v.size() > 2 * keep)
        cut = cut_middle(v, keep, keep);
    // cut is empty exactly when nothing was cut, because the mark makes a shortened text
    // non-empty; a short text is used without a copy.
    const std::string &t = cut.empty() ? v : cut;
    append_key(s_, key);
    s_ += '"';
    if (json_plain(t))
        s_ += t;
    else
        s_ += json_escape(t);
    s_ += '"';
    return *this;
}

TraceLine &TraceLine::boolean(const char *key, bool v) {
    append_key(s_, key);
    s_ += v ? "true" : "false";
    return *this;
}

std::string TraceLine::str() const {
    return s_ + "}";
}

Recorder::Recorder(FILE *out, FILE *trace, bool quiet) : out_(out), trace_(trace), quiet_(quiet) {}

void Recorder::say(int64_t t_us, const char *tag, const std::string &text) {
    if (quiet_ || !out_)
        return;
    // Program output passes at once even while other lines are held, which puts it ahead of the
    // notes already waiting.
    if (holding_ && strcmp(tag, "out") != 0 && strcmp(tag, "err") != 0) {
        held_.push_back(held_line{t_us, tag, text});
        return;
    }
    print(t_us, tag, text);
}

void Recorder::print(int64_t t_us, const char *tag, const std::string &text) {
    fprintf(out_, "%10s %-4s| %s\n", fmt_time(t_us).c_str(), tag, text.c_str());
}

// Turning the hold off prints nothing; lines already waiting stay until release(), which in turn
// leaves the hold as it was.
void Recorder::hold(bool on) {
    holding_ = on;
}

void Recorder::release() {
    for (const held_line &l : held_)
        print(l.t_us, l.tag.c_str(), l.text);
    held_.clear();
}

void Recorder::write(const std::string &s) {
    if (trace_ && (fwrite(s.data(), 1, s.size(), trace_) != s.size() || fputs("}\n", trace_) < 0))
        write_failed(trace_name_, strerror(errno));
}

void Recorder::trace(const TraceLine &line) {
    write(line.body());
    if (world_)
        expect_traced(*world_, traced_, line.str());
}

void Recorder::trace_output(int stream, const TraceLine &line) {
    // Expectations see the line before the cap decides its fate, so lines left out of the file
    // still count. trace_output_end uses write() and not trace(), which keeps held lines from
    // being counted twice.
    if (world_)
        expect_traced(*world_, traced_, line.str());
    OutputCap &c = output_[stream & 1];
    // Of 7000 lines on one stream, 5000 are written at once, the last 1000 wait in tail and
    // left_out ends at 1000.
    if (c.lines++ < kOutputHead) {
        write(line.body());
        return;
    }
    int64_t t_us = (int64_t)std::llround(std::atof(line.body().c_str() + 5) * 1e6);
    c.tail.emplace_back(t_us, line.body());
    if (c.tail.size() > kOutputTail) {
        c.tail.pop_front();
        c.left_out++;
    }
}

void Recorder::trace_output_end(int64_t t_us) {
    static const char *const streams[] = {"out", "err"};
    for (int i = 0; i < 2; i++) {
        OutputCap &c = output_[i];
        // The omitted record takes the time of the first held line, so that it stands in order
        // just before it.
        if (c.left_out > 0)
            write(TraceLine(c.tail.empty() ? t_us : c.tail.front().first, "omitted")
                      .text("stream", streams[i])
                      .integer("lines", (long long)c.left_out)
                      .body());
        for (const auto &l : c.tail)
            write(l.second);
        c.tail.clear();
        c.left_out = 0;
    }
}

void Recorder::flush() {
    if (out_)
        fflush(out_);
    if (trace_ && fflush(trace_) != 0)
        write_failed(trace_name_, strerror(errno));
}

void Recorder::name_trace(const std::string &path) {
    trace_name_ = path;
}

void Recorder::write_failed(const std::string &file, const std::string &why) {
    if (write_failure_.empty())
        write_failure_ = file + ": " + why;
}

} // namespace sim
