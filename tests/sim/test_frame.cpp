/*
 * Checks the 7-byte link frames both ways: fixed byte patterns through frame_encode and
 * frame_decode, values across the 16-bit range through the pair, and a FrameReader fed a disturbed
 * line byte by byte.
 */
#include "frame.h"

#include <gtest/gtest.h>

using sim::Frame;

// The three values form one run of 48 bits, highest first, seven to a byte, with a spare zero at
// the end. Only the first byte has its top bit set. Command 2 thus appears as 64 in the third
// byte.
struct FrameCase {
    int command, value1, value2;
    std::array<uint8_t, 7> bytes;
};

// Frames as the robot's link writes them.
static const FrameCase kFrames[] = {
    {2, 30, 300, {128, 0, 64, 1, 112, 4, 88}},  {1, 0, 0, {128, 0, 32, 0, 0, 0, 0}},
    {3, 5, -10, {128, 0, 96, 0, 47, 127, 108}}, {10, 0, 0, {128, 2, 64, 0, 0, 0, 0}},
    {11, 0, 0, {128, 2, 96, 0, 0, 0, 0}},       {12, 0, 0, {128, 3, 0, 0, 0, 0, 0}},
};

TEST(Frame, EncodesAndDecodesTheLinkFrames) {
    for (const auto &c : kFrames) {
        EXPECT_EQ(sim::frame_encode({c.command, c.value1, c.value2}), c.bytes) << c.command;
        Frame f = sim::frame_decode(c.bytes);
        EXPECT_EQ(f.command, c.command);
        EXPECT_EQ(f.value1, c.value1);
        EXPECT_EQ(f.value2, c.value2);
    }
}

TEST(Frame, RoundTripsEverySixteenBitValue) {
    for (int v = -32768; v <= 32767; v += 7) {
        // -v - 1 stays within 16 bits even for -32768, where -v would not.
        Frame f = sim::frame_decode(sim::frame_encode({v, -v - 1, v ^ 0x5555}));
        ASSERT_EQ(f.command, v);
        ASSERT_EQ(f.value1, (int16_t)(-v - 1));
        ASSERT_EQ(f.value2, (int16_t)(v ^ 0x5555));
    }
}

TEST(FrameReader, ResynchronisesOnTheNextStartByte) {
    sim::FrameReader r;
    Frame f;
    // Two stray bytes, half a frame, then a whole frame.
    std::vector<uint8_t> line = {0x05, 0x7F, 128, 0, 64};
    for (uint8_t b : kFrames[0].bytes)
        line.push_back(b);
    int frames = 0;
    for (uint8_t b : line)
        frames += r.feed(b, f);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(f.command, 2);
    EXPECT_EQ(f.value1, 30);
    EXPECT_EQ(f.value2, 300);
    // Two stray bytes and the three of the cut frame make 5; taking the count also resets it.
    EXPECT_EQ(r.take_dropped(), 5);
    EXPECT_EQ(r.take_dropped(), 0);
}
