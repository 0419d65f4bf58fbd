// robot-check's lines as a hostile value would shape them: a newline or an
// escape sequence in a value cannot forge or colour a line, --json stays
// valid UTF-8 whatever bytes a value holds or where a long one is cut, and
// a device no group may open gets its owner, mode and the udev fix.
#include "check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(CheckText, ControlCharactersAndStrayBytesAreShownEscaped) {
    const struct {
        std::string value, shown;
    } cases[] = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"x\n✓ motor controller: ok (forged)", "x\\n✓ motor controller: ok (forged)"},
        {"\x1b[32mgreen\x1b[0m", "\\x1b[32mgreen\\x1b[0m"},
        {"tab\there\r", "tab\\there\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},
        {"stray \xff byte", "stray \\xff byte"},
        {"cut \xe6\x95", "cut \\xe6\\x95"},
        {"ボール 数字", "ボール 数字"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_shown(c.value), c.shown) << c.value;
    testing::internal::CaptureStdout();
    check_report(false, "serial device", "/dev/x\nforged", "fix\n✓ forged");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "✗ serial device: /dev/x\\nforged → fix\\n✓ forged\n");
}

// Whether `s` is UTF-8 as RFC 3629 has it: no stray continuation byte, no
// character cut short, no overlong form, no surrogate, nothing past U+10FFFF.
static bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : c < 0xc2 ? 0 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        unsigned cp = n == 1 ? c : c & (0x7f >> n);
        for (size_t k = 1; k < n; k++) {
            unsigned char b = (unsigned char)s[i + k];
            if ((b & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (b & 0x3f);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n;
    }
    return true;
}

TEST(CheckText, JsonIsValidUtf8WhateverTheValuesHold) {
    EXPECT_FALSE(valid_utf8("cut \xe6\x95")); // the checker itself
    EXPECT_TRUE(valid_utf8("ボール"));
    check_report_json(true);
    std::string cut_inside(509, 'a');
    cut_inside += "数字"; // check_format's 512 bytes end inside the first character
    check_report(false, "stray", "bad \xff\xfe byte \x1b", "\xc3");
    check_report(true, "cut", check_format("%s", cut_inside.c_str()));
    check_report(true, "kept", "ボール");
    testing::internal::CaptureStdout();
    check_print_json();
    std::string out = testing::internal::GetCapturedStdout();
    check_report_json(false);
    EXPECT_TRUE(valid_utf8(out)) << out;
    for (const std::string &part :
         {std::string("{\"ok\":false,\"check\":\"stray\",\"detail\":\"bad \\u00ff\\u00fe byte "
                      "\\u001b\",\"fix\":\"\\u00c3\"}"),
          "\"detail\":\"" + std::string(509, 'a') + "\"", std::string("\"detail\":\"ボール\"")})
        EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
}

TEST(CheckText, ADeviceNoGroupMayOpenGetsItsOwnerModeAndTheUdevFix) {
    char path[] = "/tmp/robot-check-deviceXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(path, 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    std::string user = getpwuid(st.st_uid)->pw_name, group = getgrgid(st.st_gid)->gr_name;
    EXPECT_EQ(check_device_owner(path, st), std::string(path) + " is " + user + ":" + group +
                                                ", mode 0600: only " + user + " may open it");
    EXPECT_EQ(check_device_rule("dialout", "robot"),
              "a udev rule in /etc/udev/rules.d giving it GROUP=\"dialout\", MODE=\"0660\" (the "
              "package's rules do so), sudo udevadm trigger, then sudo usermod -aG dialout robot "
              "and log in again");
    unlink(path);
}
