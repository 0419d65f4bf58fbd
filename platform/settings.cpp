// The settings' rules and their reading from the environment. The rules
// are the configure step's too: it judges the built-in values with them
// (settings_judge.cpp, cmake/settings.cmake).
#include "settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// 0 in the simulator's builds: the built-in values only.
#ifndef SETTINGS_ENVIRONMENT
#define SETTINGS_ENVIRONMENT 1
#endif

// Decides which setting a program uses, the environment's or the built-in one, and refuses
// environment values that break the setting's rule. settings_get looks the variable up and passes
// it through settings_refused, which finds the rule by name in the settings_rules table. A rule
// returns NULL for a good value or a fixed text saying what is wrong, which settings_report prints
// on standard error. settings_check runs the same path over the whole table.
static bool settings_in(char c, const char *set) {
    // strchr also finds the terminating NUL, so without the first test '\0' would belong to every
    // set.
    return c != '\0' && strchr(set, c) != NULL;
}

static bool settings_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every character of `s` a letter, a digit or one of `extra`.
static bool settings_all(const char *s, const char *extra) {
    for (; *s; s++)
        if (!settings_alnum(*s) && !settings_in(*s, extra))
            return false;
    // An empty string passes; rules that need at least one character test for that themselves.
    return true;
}

// A decimal number without leading zeros, at most `digits` long; its value
// in `*n`.
static bool settings_number(const char *s, size_t len, size_t digits, int *n) {
    // The length limit also keeps the sum below from overflowing. "0" passes, "00" and "010" do
    // not.
    if (len == 0 || len > digits || (s[0] == '0' && len > 1))
        return false;
    *n = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        *n = *n * 10 + (s[i] - '0');
    }
    return true;
}

// Four decimal numbers 0..255 joined by '.', without leading zeros
// (inet_addr reads "010" as octal).
static bool settings_dotted_quad(const char *s) {
    for (int i = 0; i < 4; i++) {
        size_t len = strcspn(s, ".");
        int n;
        if (!settings_number(s, len, 3, &n) || n > 255)
            return false;
        s += len;
        if (i < 3 && *s++ != '.')
            return false;
    }
    // "1.2.3.4.5" still has ".5" here and is refused.
    return *s == '\0';
}

static const char *settings_device_path(const char *v) {
    if (strncmp(v, "/dev/", 5) != 0 || v[5] == '\0' || !settings_all(v + 5, "_./-"))
        return "it is no device path under /dev";
    // The characters allowed above include '.' and '/', so a path such as /dev/../x would
    // otherwise pass and lead out of /dev.
    if (strstr(v, ".."))
        return "a device path holds no '..'";
    return NULL;
}

static const char *settings_gpio_chip(const char *v) {
    // With no '/' allowed, the name stays directly under /dev, where gpio_open_chip looks for it.
    if (v[0] != '\0' && (v[0] == '.' || !settings_all(v, "_.-")))
        return "it is no chip name such as gpiochip0 (empty finds the chip by its label)";
    return NULL;
}

// The elements a camera pipeline may hold: those that make a camera's
// frames or convert them, and the appsink OpenCV reads them from. Nothing
// that reads or writes a file, the network or a display.
static const char *const settings_camera_elements[] = {
    "libcamerasrc", "v4l2src",   "videotestsrc", "videoconvert", "videoscale",
    "videorate",    "videoflip", "videocrop",    "v4l2convert",  "jpegdec",
    "capsfilter",   "queue",     "appsink",
};

static bool settings_camera_element(const char *name, size_t len) {
    // Caps between elements: "video/x-raw,width=320", "image/jpeg".
    if ((len > 6 && strncmp(name, "video/", 6) == 0) ||
        (len > 6 && strncmp(name, "image/", 6) == 0))
        return true;
    for (const char *e : settings_camera_elements)
        if (strlen(e) == len && strncmp(e, name, len) == 0)
            return true;
    return false;
}

// One element of a pipeline, `len` characters at `v`: an allowed element
// and properties of the form name=value. The refusal names the element.
static const char *settings_camera_part(const char *v, size_t len, bool last) {
    static char why[160];
    while (len > 0 && *v == ' ')
        v++, len--;
    while (len > 0 && v[len - 1] == ' ')
        len--;
    size_t word = 0;
    while (word < len && v[word] != ' ')
        word++;
    if (word == 0)
        return "a pipeline has an element between every two '!'";
    if (!settings_camera_element(v, word)) {
        snprintf(why, sizeof why,
                 "the element '%.*s' is not one that makes or converts a camera's frames",
                 (int)(word > 60 ? 60 : word), v);
        return why;
    }
    bool sink = word == 7 && strncmp(v, "appsink", 7) == 0;
    if (last && !sink)
        return "a pipeline ends in appsink";
    if (sink && !last)
        return "appsink is the pipeline's last element";
    for (size_t i = word; i < len;) {
        while (i < len && v[i] == ' ')
            i++;
        size_t end = i;
        while (end < len && v[end] != ' ')
            end++;
        if (end > i && memchr(v + i, '=', end - i) == NULL) {
            snprintf(why, sizeof why, "'%.*s' after '%.*s' is no property name=value",
                     (int)(end - i > 40 ? 40 : end - i), v + i, (int)word, v);
            return why;
        }
        i = end;
    }
    return NULL;
}

// A device index, or a GStreamer pipeline of allowed elements that ends in
// the appsink OpenCV reads the frames from.
static const char *settings_camera(const char *v) {
    size_t len = strlen(v);
    int n;
    if (len > 0 && strspn(v, "0123456789") == len)
        return settings_number(v, len, 2, &n) ? NULL : "a camera index is 0 to 99";
    if (len == 0 || len > 1000)
        return "it is neither a camera index nor a pipeline of at most 1000 characters";
    for (const char *c = v; *c; c++)
        if (*c < ' ' || *c > '~')
            return "a pipeline holds printable characters only";
    // Quotes could hide a '!' or a space from this reading; bins, named
    // elements and branches ("( )", "t.") are no camera's.
    if (strpbrk(v, "\"'`\\;{}"))
        return "a pipeline holds no quotes, backslashes, ';' or braces";
    for (const char *part = v;;) {
        const char *bang = strchr(part, '!');
        size_t plen = bang ? (size_t)(bang - part) : strlen(part);
        const char *why = settings_camera_part(part, plen, bang == NULL);
        if (why)
            return why;
        if (!bang)
            return NULL;
        part = bang + 1;
    }
}

static const char *settings_bind_address(const char *v) {
    if (!settings_dotted_quad(v))
        return "it is not an IPv4 address such as 192.168.1.10";
    // inet_addr returns this address's value for malformed input too, so the two could not be told
    // apart.
    if (strcmp(v, "255.255.255.255") == 0)
        return "it is the broadcast address";
    return NULL;
}

static const char *settings_peer_address(const char *v) {
    if (v[0] == '\0')
        return NULL;
    if (strcmp(v, "0.0.0.0") == 0)
        return "it is no peer's address (leave it empty to accept any peer)";
    return settings_bind_address(v);
}

static const char *settings_upload_account(const char *v) {
    size_t len = strlen(v);
    if (len == 0)
        return "it is empty";
    if (len > 32)
        return "it is longer than 32 characters";
    if (v[0] == '-')
        return "it starts with '-', which scp reads as an option";
    // '@' and ':' stay out because server_info_number uses them to join account, host and
    // directory.
    if (!settings_all(v, "._-"))
        return "only letters, digits, '.', '_' and '-' are allowed";
    return NULL;
}

// Labels of letters, digits and '-', neither first nor last, joined by '.'.
static bool settings_host_name(const char *v) {
    for (;;) {
        size_t len = strcspn(v, ".");
        // The length test comes first because v[len - 1] needs a character. It also refuses "a..b"
        // and a trailing dot.
        if (len == 0 || !settings_alnum(v[0]) || !settings_alnum(v[len - 1]))
            return false;
        for (size_t i = 0; i < len; i++)
            if (!settings_alnum(v[i]) && v[i] != '-')
                return false;
        if (v[len] == '\0')
            return true;
        v += len + 1;
    }
}

static const char *settings_upload_host(const char *v) {
    size_t len = strlen(v);
    if (len == 0)
        return "it is empty";
    if (v[0] == '-')
        return "it starts with '-', which scp reads as an option";
    if (v[0] == '[') {
        const char *colon = strchr(v, ':');
        // "[::1]" has length 5 and three allowed characters between the brackets; "[1:2]" fails
        // for want of a second colon.
        if (len < 3 || v[len - 1] != ']' || strspn(v + 1, "0123456789abcdefABCDEF:.") != len - 2 ||
            !colon || !strchr(colon + 1, ':'))
            return "an IPv6 address in brackets holds only hex digits, ':' and '.'";
        return NULL;
    }
    if (strspn(v, "0123456789.") == len)
        return settings_dotted_quad(v) ? NULL : "an IPv4 address has four numbers 0 to 255";
    if (len > 253)
        return "a host name is at most 253 characters";
    if (!settings_host_name(v))
        return "a host name is letters, digits and '-' in labels joined by '.'";
    return NULL;
}

// The recorder's folder: empty (no recording) or an absolute path.
static const char *settings_record(const char *v) {
    if (strlen(v) > 200)
        return "a folder path is at most 200 characters";
    if (v[0] != '\0' && (v[0] != '/' || !settings_all(v + 1, "_./-")))
        return "it is no absolute folder path of letters, digits and '_./-' (empty records "
               "nothing)";
    if (strstr(v, ".."))
        return "a folder path holds no '..'";
    return NULL;
}

static const char *settings_megabytes(const char *v) {
    int n;
    if (!settings_number(v, strlen(v), 5, &n) || n < 1)
        return "it is no whole number of MiB from 1 to 99999";
    return NULL;
}

// A whole number of `lo` to `hi`, in decimal without leading zeros.
static bool settings_whole(const char *v, int lo, int hi) {
    int n;
    return settings_number(v, strlen(v), 5, &n) && n >= lo && n <= hi;
}

static const char *settings_uss_wait(const char *v) {
    return settings_whole(v, 1, 1000) ? NULL : "it is no wait of 1 to 1000 ms";
}

static const char *settings_arduino_wait(const char *v) {
    return settings_whole(v, 0, 10000) ? NULL : "it is no wait of 0 to 10000 ms";
}

static const char *settings_drop_frames(const char *v) {
    return settings_whole(v, 0, 30) ? NULL : "it is no count of 0 to 30 frames";
}

// The timings are the robot's hardware, not its place: the simulator's
// builds read them from the environment too, where robot-sim puts the
// world's values.
static const struct {
    const char *name;
    const char *(*refused)(const char *value);
    bool timing;
} settings_rules[] = {
    {"ROBOT_SERIAL_DEVICE", settings_device_path, false},
    {"ROBOT_I2C_BUS", settings_device_path, false},
    {"ROBOT_GPIO_CHIP", settings_gpio_chip, false},
    {"ROBOT_CAMERA", settings_camera, false},
    {"ROBOT_BIND_ADDRESS", settings_bind_address, false},
    {"ROBOT_PEER_ADDRESS", settings_peer_address, false},
    {"ROBOT_UPLOAD_ACCOUNT", settings_upload_account, false},
    {"ROBOT_UPLOAD_HOST", settings_upload_host, false},
    {"ROBOT_RECORD", settings_record, false},
    {"ROBOT_RECORD_RUN_MB", settings_megabytes, false},
    {"ROBOT_RECORD_FOLDER_MB", settings_megabytes, false},
    {"ROBOT_USS_WAIT_MS", settings_uss_wait, true},
    {"ROBOT_ARDUINO_WAIT_MS", settings_arduino_wait, true},
    {"ROBOT_CAMERA_DROP_FRAMES", settings_drop_frames, true},
};

const char *settings_refused(const char *name, const char *value) {
    for (const auto &rule : settings_rules)
        if (strcmp(rule.name, name) == 0)
            return rule.refused(value);
    return "there is no such setting";
}

// The line of a refused value; characters that would break the line are
// shown as '?'.
static void settings_report(const char *name, const char *value, const char *reason) {
    fprintf(stderr, "%s '", name);
    for (const char *c = value; *c; c++)
        fputc(*c >= ' ' && *c <= '~' ? *c : '?', stderr);
    fprintf(stderr, "' is refused: %s\n", reason);
}

static bool settings_timing(const char *name) {
    for (const auto &rule : settings_rules)
        if (strcmp(rule.name, name) == 0)
            return rule.timing;
    return false;
}

int settings_get(const char *name, const char *builtin, const char **value) {
    const char *given = SETTINGS_ENVIRONMENT || settings_timing(name) ? getenv(name) : NULL;
    if (given) {
        const char *reason = settings_refused(name, given);
        if (reason) {
            settings_report(name, given, reason);
            return -1;
        }
    }
    *value = given ? given : builtin;
    return 0;
}

int settings_get_number(const char *name, const char *builtin, int *value) {
    const char *text;
    if (settings_get(name, builtin, &text) != 0)
        return -1;
    *value = atoi(text);
    return 0;
}

int settings_check(void) {
    for (const auto &rule : settings_rules) {
        const char *value;
        // The empty built-in value is never checked, so an unset variable passes; the first
        // refused one ends the loop.
        if (settings_get(rule.name, "", &value) != 0)
            return -1;
    }
    return 0;
}
