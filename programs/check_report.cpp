// robot-check's lines: printed as they come, or kept and printed as one
// JSON object at the end.
#include "check.h"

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

void check_report(bool ok, const std::string &subject, const std::string &detail,
                  const std::string &fix) {
    check_lines.push_back({ok, subject, detail, fix});
    if (check_json)
        return;
    printf("%s %s: %s", ok ? "✓" : "✗", subject.c_str(), detail.c_str());
    if (!ok && !fix.empty())
        printf(" → %s", fix.c_str());
    printf("\n");
    fflush(stdout);
}

std::string check_format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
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

static std::string check_json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c < 0x20)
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
