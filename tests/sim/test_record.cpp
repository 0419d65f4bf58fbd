/*
 * Checks sim::Recorder by writing to real streams, and checks the handling of bytes that may not
 * be UTF-8. One recorder prints into a memory stream, so the order and layout of its lines are
 * compared as exact text, and another writes its trace to a device that is always full. The two
 * table tests feed similar broken byte strings to json_escape, which spells the bytes out, and to
 * utf8_clean, which replaces them.
 */
#include "record.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

TEST(Recorder, HeldLinesFollowTheProgramOutputReadLater) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    sim::Recorder rec(f, nullptr, false);
    // Said before the hold, so it is written at once and stays first.
    rec.say(0, "ctl<", "get_runmode 0 0");
    rec.hold(true);
    rec.say(0, "ctl<", "rotate 45 90");
    // Ending the hold does not write the held line yet: the rotate comes out at release(), after
    // the program's own line. Both carry time 0, so only this order tells them apart.
    rec.hold(false);
    // The line the program printed before the rotate, read at its next wait.
    rec.say(0, "out", "detected 2 contours, 1 labels, 1 numbers");
    rec.release();
    rec.say(10000, "ctl>", "answer 3 45 0 (get_runmode)");
    // A memory stream brings text and size up to date only on a flush or close, so they are read
    // after this.
    fflush(f);
    EXPECT_EQ(std::string(text, size), "     0.000 ctl<| get_runmode 0 0\n"
                                       "     0.000 out | detected 2 contours, 1 labels, 1 numbers\n"
                                       "     0.000 ctl<| rotate 45 90\n"
                                       "     0.010 ctl>| answer 3 45 0 (get_runmode)\n");
    fclose(f);
    // The buffer belongs to the caller and is freed after fclose, which may still write to it.
    free(text);
}

TEST(Trace, TextIsUtf8AndBytesOutsideCharactersAreEscaped) {
    struct {
        std::string in, out;
    } cases[] = {
        {"ok \"q\" \\ \t\n\x01", "ok \\\"q\\\" \\\\ \\t\\n\\u0001"},
        {"\xe6\x95\xb0\xe5\xad\x97 \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa3",
         "\xe6\x95\xb0\xe5\xad\x97 \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa3"}, // kept as written
        {"\xe3\x83\xa9\xe3\x83", "\xe3\x83\xa9\\u00e3\\u0083"},              // cut character
        {"\x80 \xff \xfe", "\\u0080 \\u00ff \\u00fe"},                       // no character starts
        {"\xc0\xaf \xe0\x80\xaf", "\\u00c0\\u00af \\u00e0\\u0080\\u00af"},   // overlong
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},                           // a surrogate
        {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},                // beyond U+10FFFF
        {"\xe3\x83x", "\\u00e3\\u0083x"},                                    // cut, then ASCII
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::json_escape(c.in), c.out) << c.in;
}

// The trace read back for the report: what is not a whole character becomes
// U+FFFD, byte by byte.
TEST(Trace, ReadBackTextKeepsCharactersAndReplacesTheRest) {
    const std::string r = "\xef\xbf\xbd";
    struct {
        std::string in, out;
    } cases[] = {
        {"ok \x01", "ok \x01"},
        {"\xe6\x95\xb0 \xf0\x9f\x98\x80 \xc3\xa3", "\xe6\x95\xb0 \xf0\x9f\x98\x80 \xc3\xa3"},
        {"\xe3\x83\xa9\xe3\x83", "\xe3\x83\xa9" + r + r}, // cut character
        {"\x80\xff", r + r},                              // no character starts
        {"\xc0\xaf", r + r},                              // overlong
        {"\xed\xa0\x80", r + r + r},                      // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},              // beyond U+10FFFF
        {"\xe3\x83x", r + r + "x"},                       // cut, then ASCII
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_clean(c.in), c.out) << c.in;
        // Text is valid exactly when cleaning leaves it unchanged. The control byte 0x01 is a
        // whole character and stays, while json_escape turns it into an escape.
        EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
    }
}

TEST(Recorder, TraceThatCannotBeWrittenIsTold) {
    // Opening /dev/full succeeds; writes that reach it fail with ENOSPC.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    sim::Recorder rec(nullptr, full, true);
    rec.name_trace("out/trace.jsonl");
    for (int i = 0; i < 1000; i++)
        rec.trace(sim::TraceLine(i, "out").text("text", "a line"));
    // Stdio may still hold lines in its buffer, so the flush makes the failure certain before it
    // is asked for.
    rec.flush();
    EXPECT_EQ(rec.write_failure(), "out/trace.jsonl: " + std::string(strerror(ENOSPC)));
    fclose(full);
}
