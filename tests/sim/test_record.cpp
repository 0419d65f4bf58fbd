#include "record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(Recorder, HeldLinesFollowTheProgramOutputReadLater) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    sim::Recorder rec(f, nullptr, false);
    rec.say(0, "ctl<", "get_runmode 0 0");
    rec.hold(true);
    rec.say(0, "ctl<", "rotate 45 90");
    rec.hold(false);
    // The line the program printed before the rotate, read at its next wait.
    rec.say(0, "out", "detected 2 contours, 1 labels, 1 numbers");
    rec.release();
    rec.say(10000, "ctl>", "answer 3 45 0 (get_runmode)");
    fflush(f);
    EXPECT_EQ(std::string(text, size), "     0.000 ctl<| get_runmode 0 0\n"
                                       "     0.000 out | detected 2 contours, 1 labels, 1 numbers\n"
                                       "     0.000 ctl<| rotate 45 90\n"
                                       "     0.010 ctl>| answer 3 45 0 (get_runmode)\n");
    fclose(f);
    free(text);
}
