// robot-check's lines: printed as they come, or kept and printed as one
// JSON object at the end.
#include "check.h"
#include "utf8.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

struct check_line {
    bool ok;
    std::string subject;
    std::string detail;
    std::string fix;
};

static std::vector<check_line> check_lines;
static bool check_json;

void check_report_json(bool on) {
    check_json = on;
}

// A value as a line shows it: control characters (a newline that would
// forge a line, an escape sequence for the terminal) and bytes that are no
// UTF-8 as \xNN, \n, \t; every other character as it stands.
std::string check_shown(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(s, i);
        unsigned char c = (unsigned char)s[i];
        bool c1 = n == 2 && c == 0xc2 && (unsigned char)s[i + 1] < 0xa0; // U+0080..U+009F
        if (n == 0 || c < 0x20 || c == 0x7f || c1) {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : check_format("\\x%02x", c);
            i++;
            continue;
        }
        out.append(s, i, n);
        i += n;
    }
    return out;
}

void check_report(bool ok, const std::string &subject, const std::string &detail,
                  const std::string &fix) {
    check_lines.push_back({ok, subject, detail, fix});
    if (check_json)
        return;
    printf("%s %s: %s", ok ? "✓" : "✗", check_shown(subject).c_str(), check_shown(detail).c_str());
    if (!ok && !fix.empty())
        printf(" → %s", check_shown(fix).c_str());
    printf("\n");
    fflush(stdout);
}

// A text cut at its buffer's end loses the character cut short, so that
// the line stays UTF-8.
std::string check_format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string s = text;
    if (n >= (int)sizeof text) {
        size_t at = s.size();
        for (int k = 0; k < 3 && at > 0 && ((unsigned char)s[at - 1] & 0xc0) == 0x80; k++)
            at--;
        if (at > 0 && (unsigned char)s[at - 1] >= 0xc0 && utf8_length(s, at - 1) == 0)
            s.resize(at - 1);
    }
    return s;
}

int check_quietly(int (*open_device)(void)) {
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0)
            close(saved);
        if (null >= 0)
            close(null);
        return open_device();
    }
    dup2(null, STDOUT_FILENO);
    close(null);
    int result = open_device();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return result;
}

// A JSON string, always valid UTF-8: a byte that is no part of a whole
// character is written as \u00XX with its value.
static std::string check_json_text(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(s, i);
        unsigned char c = (unsigned char)s[i];
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        i++;
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c < 0x20 || c == 0x7f || n == 0)
            out += check_format("\\u%04x", c);
        else
            out += (char)c;
    }
    return out + "\"";
}

bool check_all_passed(void) {
    for (const auto &line : check_lines)
        if (!line.ok)
            return false;
    return true;
}

void check_print_json(void) {
    printf("{\"ok\":%s,\"checks\":[", check_all_passed() ? "true" : "false");
    for (size_t i = 0; i < check_lines.size(); i++) {
        const check_line &line = check_lines[i];
        printf("%s{\"ok\":%s,\"check\":%s,\"detail\":%s,\"fix\":%s}", i ? "," : "",
               line.ok ? "true" : "false", check_json_text(line.subject).c_str(),
               check_json_text(line.detail).c_str(),
               check_json_text(line.ok ? "" : line.fix).c_str());
    }
    printf("]}\n");
}
