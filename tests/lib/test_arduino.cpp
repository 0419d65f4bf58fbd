/*
 * Checks the controller link from the bytes up: how a command of three 16-bit values becomes a
 * seven-byte frame and back, how frames are picked out of the serial stream, and which answers
 * count as fitting their query. The codec and answer tests are pure calculation on frames built by
 * a local helper. The link tests run against the fake serial device, whose state is global, so
 * their fixture resets it and opens the port before the test body. Expected frames come from
 * literal bytes or from the fake's own encoder.
 */
#include "arduino.h"
#include "fake_devices.h"

#include <gtest/gtest.h>

namespace {

// Copies the frame's seven bytes into a vector, so that a failed comparison prints the whole
// frame.
std::vector<uint8_t> bytes_of(serial_data_t f) {
    return std::vector<uint8_t>(f.data, f.data + 7);
}

// Runs both encoding stages: arduino_encode2 splits the values into six bytes, high byte first,
// and arduino_encode1 spreads those 48 bits over seven bytes. The parameters are int so that cases
// can pass computed values; the casts cut them to 16 bits.
serial_data_t encode(int command, int value1, int value2) {
    command_data_t m = {(int16_t)command, (int16_t)value1, (int16_t)value2};
    return arduino_encode1(arduino_encode2(m));
}

// Starts its tests with a freshly reset fake and an open port. The text printed while opening is
// captured and kept, because one test checks it.
class ArduinoLink : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_reset();
        fake_capture_begin();
        arduino_open();
        out = fake_capture_end();
    }
    std::string out;
};

} // namespace

// Traces (2, 30, 300): the six bytes 00 02 00 1E 01 2C are cut into groups of seven bits, giving
// 0, 0, 64, 1, 112, 4 and 44. The first gets 128 added as the start mark; the last group has only
// six bits and is shifted left by one, so 44 becomes 88.
TEST(ArduinoCodec, WorkedExamples) {
    struct {
        int c, v1, v2;
        std::vector<uint8_t> frame;
    } cases[] = {
        {2, 30, 300, {128, 0, 64, 1, 112, 4, 88}},  {1, 0, 0, {128, 0, 32, 0, 0, 0, 0}},
        {3, 5, -10, {128, 0, 96, 0, 47, 127, 108}}, {10, 0, 0, {128, 2, 64, 0, 0, 0, 0}},
        {11, 0, 0, {128, 2, 96, 0, 0, 0, 0}},       {12, 0, 0, {128, 3, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bytes_of(encode(c.c, c.v1, c.v2)), c.frame) << c.c << " " << c.v1 << " " << c.v2;
        // The fake's encoder must agree with the real one, since other tests use its frames as
        // their expected values.
        EXPECT_EQ(bytes_of(encode(c.c, c.v1, c.v2)), fake_frame(c.c, c.v1, c.v2));
    }
    command_data_t m = {2, 30, 300};
    middle_data_t mid = arduino_encode2(m);
    EXPECT_EQ(std::vector<uint8_t>(mid.data, mid.data + 6),
              (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x1E, 0x01, 0x2C}));
    // Negative values travel as two's complement: -50 is 65536 - 50 = 65486, or 0xFFCE.
    m = {-50, -10, 0};
    mid = arduino_encode2(m);
    EXPECT_EQ(std::vector<uint8_t>(mid.data, mid.data + 4),
              (std::vector<uint8_t>{0xFF, 0xCE, 0xFF, 0xF6}));
}

TEST(ArduinoCodec, OnlyTheFirstByteCarriesTheStartMark) {
    // Sign bits, all ones and alternating bits would show up in bit 7 of a later byte, or in the
    // fill bit, if a shift lacked its mask.
    for (int v : {-32768, -1, 0, 0x5555, 32767}) {
        auto f = encode(v, v, v);
        EXPECT_EQ(f.data[0] & 0x80, 0x80);
        for (int i = 1; i < 7; i++)
            EXPECT_EQ(f.data[i] & 0x80, 0);
        EXPECT_EQ(f.data[6] & 0x01, 0);
    }
}

TEST(ArduinoCodec, EveryValueSurvivesTheRoundTripInEachField) {
    // The counter is an int because an int16_t could not pass 32767 to end the loop. -v - 1 and v
    // ^ 0x2AAA stay within 16 bits and differ from v and from each other, so swapped fields would
    // be noticed.
    for (int v = -32768; v <= 32767; v++) {
        command_data_t m = {(int16_t)v, (int16_t)(-v - 1), (int16_t)(v ^ 0x2AAA)};
        command_data_t back = arduino_decode2(arduino_decode1(arduino_encode1(arduino_encode2(m))));
        // ASSERT ends the test at the first mismatch instead of reporting up to 65536 of them.
        ASSERT_EQ(back.command, m.command);
        ASSERT_EQ(back.value1, m.value1);
        ASSERT_EQ(back.value2, m.value2);
    }
}

TEST(ArduinoCodec, DecodeIgnoresStartMarkAndFillBit) {
    serial_data_t f = encode(1234, -5, 77);
    // Decoding uses just the 48 payload bits. Judging the marks is left to arduino_read, for the
    // first byte, and to arduino_answer_fits.
    f.data[0] &= 0x7F;
    f.data[6] |= 0x01;
    command_data_t m = arduino_decode2(arduino_decode1(f));
    EXPECT_EQ(m.command, 1234);
    EXPECT_EQ(m.value1, -5);
    EXPECT_EQ(m.value2, 77);
}

TEST_F(ArduinoLink, OpensTheControllerPortAndDropsWhatWaits) {
    EXPECT_EQ(out, "Arduino opened\n");
    EXPECT_EQ(fake_serial_opened_device(), "/dev/ttyACM0");
    EXPECT_EQ(fake_serial_opened_baud(), 115200);

    // The fixture has already opened the port once, so this second open finds bytes waiting. The
    // 0x80 among them shows that even a possible frame start is dropped.
    fake_reset();
    fake_serial_push({1, 2, 3, 0x80});
    fake_capture_begin();
    EXPECT_EQ(arduino_open(), 0);
    fake_capture_end();
    EXPECT_EQ(fake_serial_waiting(), 0u);
}

TEST_F(ArduinoLink, FailedOpenIsReported) {
    fake_reset();
    // Set after the reset, so that the reset cannot undo it.
    fake_serial_set_open_result(-1);
    fake_capture_begin();
    EXPECT_EQ(arduino_open(), -1);
    EXPECT_EQ(fake_capture_end(), "failed to open Arduino\n");
}

TEST_F(ArduinoLink, SendWritesSevenBytesInOrder) {
    command_data_t m = {2, 30, 300};
    arduino_send(m);
    EXPECT_EQ(fake_serial_written(), (std::vector<uint8_t>{128, 0, 64, 1, 112, 4, 88}));
}

TEST_F(ArduinoLink, ReadTakesOnlyWholeFrames) {
    serial_data_t f;
    auto frame = fake_frame(250, -3, 9);

    // Six bytes waiting: nothing is consumed.
    fake_serial_push(std::vector<uint8_t>(frame.begin(), frame.begin() + 6));
    // Fewer than seven bytes must stay in place, as the rest of the frame may still be on its way.
    EXPECT_EQ(arduino_read(&f), -1);
    EXPECT_EQ(fake_serial_waiting(), 6u);
    arduino_clear();
    EXPECT_EQ(fake_serial_waiting(), 0u);

    // A stray byte in front of a whole frame is dropped.
    fake_serial_push({0x11});
    fake_serial_push(frame);
    // Eight bytes wait here, so one can be skipped and a whole frame still follows.
    EXPECT_EQ(arduino_read(&f), 0);
    EXPECT_EQ(bytes_of(f), frame);
    EXPECT_EQ(fake_serial_waiting(), 0u);

    // Seven bytes whose first lacks the start mark: one is dropped, six stay.
    fake_serial_push({0x11});
    fake_serial_push(std::vector<uint8_t>(frame.begin(), frame.begin() + 6));
    // The six bytes left begin with the start mark, so one more byte could complete them on a
    // later read.
    EXPECT_EQ(arduino_read(&f), -1);
    EXPECT_EQ(fake_serial_waiting(), 6u);
    // Without this the six leftovers would run into the next frame pushed.
    arduino_clear();

    // Bit 7 set inside a frame is not looked at.
    std::vector<uint8_t> odd = {0x80, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00};
    // 0xA0 has bit 7 set in the third byte. Reading accepts it; arduino_answer_fits is what turns
    // such a frame down.
    fake_serial_push(odd);
    EXPECT_EQ(arduino_read(&f), 0);
    EXPECT_EQ(bytes_of(f), odd);
}

TEST_F(ArduinoLink, ReceiveLeavesTheRecordAloneWithoutAFrame) {
    // Recognizable values, so that any write to the record on failure shows.
    command_data_t m = {7, 8, 9};
    EXPECT_EQ(arduino_receive(&m), -1);
    EXPECT_EQ(m.command, 7);
    EXPECT_EQ(m.value1, 8);
    EXPECT_EQ(m.value2, 9);
    fake_serial_push(fake_frame(-1, 32767, -32768));
    EXPECT_EQ(arduino_receive(&m), 0);
    EXPECT_EQ(m.command, -1);
    EXPECT_EQ(m.value1, 32767);
    EXPECT_EQ(m.value2, -32768);
}

TEST_F(ArduinoLink, CloseReports) {
    fake_capture_begin();
    arduino_close();
    EXPECT_EQ(fake_capture_end(), "Arduino closed\n");
}

namespace {

// Flips one bit, with bit 0 the lowest. The frame is passed by value, so the caller's copy stays
// intact.
serial_data_t with_bit(serial_data_t f, int byte, int bit) {
    f.data[byte] ^= (uint8_t)(1u << bit);
    return f;
}

} // namespace

// What the controller sends fits; what another device, another baud rate,
// an echoing adapter or a flipped bit makes of it mostly does not.
TEST(ArduinoAnswers, FitOnlyWhatTheControllerWouldSend) {
    // Battery values are hundredths of a volt, so 1200 is 12.00 V. The limits are tested on both
    // sides. An exact echo is named as such before the code is judged: 10 0 0 is "the query sent
    // back", while 10 30 7 is "no status code".
    struct {
        const char *what;
        int16_t query;
        serial_data_t frame;
        const char *why; // nullptr: it fits
    } cases[] = {
        {"stopped", CMD_GET_RUNMODE, encode(1, 0, 0), nullptr},
        {"straight under way", CMD_GET_RUNMODE, encode(2, 30, 150), nullptr},
        {"turning back", CMD_GET_RUNMODE, encode(3, -45, -90), nullptr},
        {"mode 4", CMD_GET_RUNMODE, encode(5, 0, 0), nullptr},
        {"the widest status", CMD_GET_RUNMODE, encode(4, -ARDUINO_SPEED_MAX, ARDUINO_DONE_MAX),
         nullptr},
        {"code 0", CMD_GET_RUNMODE, encode(0, 0, 0), "no status code"},
        {"code 6", CMD_GET_RUNMODE, encode(6, 0, 0), "no status code"},
        {"the query's code", CMD_GET_RUNMODE, encode(10, 30, 7), "no status code"},
        {"the status query sent back", CMD_GET_RUNMODE, encode(10, 0, 0), "the query sent back"},
        {"a speed too high", CMD_GET_RUNMODE, encode(2, ARDUINO_SPEED_MAX + 1, 0),
         "status values out of range"},
        {"random bytes' values", CMD_GET_RUNMODE, encode(1, 3341, 26891),
         "status values out of range"},
        {"too far done", CMD_GET_RUNMODE, encode(2, 30, -ARDUINO_DONE_MAX - 1),
         "status values out of range"},
        {"a start mark inside", CMD_GET_RUNMODE, with_bit(encode(2, 30, 150), 3, 7),
         "not framed as the controller frames"},
        {"no start mark", CMD_GET_RUNMODE, with_bit(encode(1, 0, 0), 0, 7),
         "not framed as the controller frames"},
        {"the fill bit set", CMD_GET_RUNMODE, with_bit(encode(1, 0, 0), 6, 0),
         "not framed as the controller frames"},
        {"12.00 V", CMD_GET_BATT, encode(1200, 0, 0), nullptr},
        {"the lowest battery", CMD_GET_BATT, encode((int)(ARDUINO_BATT_MIN * 100), 0, 0), nullptr},
        {"the highest battery", CMD_GET_BATT, encode((int)(ARDUINO_BATT_MAX * 100), 0, 0), nullptr},
        {"below a battery", CMD_GET_BATT, encode((int)(ARDUINO_BATT_MIN * 100) - 1, 0, 0),
         "no battery voltage"},
        {"above a battery", CMD_GET_BATT, encode((int)(ARDUINO_BATT_MAX * 100) + 1, 0, 0),
         "no battery voltage"},
        {"109.17 V", CMD_GET_BATT, encode(10917, 0, 0), "no battery voltage"},
        {"the battery query sent back", CMD_GET_BATT, encode(12, 0, 0), "the query sent back"},
        {"any distances", CMD_GET_DIST, encode(-32768, 32767, 5), nullptr},
        {"the distance query sent back", CMD_GET_DIST, encode(11, 0, 0), "the query sent back"},
    };
    for (const auto &c : cases) {
        // A fitting answer must leave the reason unwritten, which this marker makes visible.
        const char *why = "untouched";
        int fits = arduino_answer_fits(c.query, c.frame, &why);
        if (c.why == nullptr) {
            EXPECT_EQ(fits, 0) << c.what << ": " << why;
            EXPECT_STREQ(why, "untouched") << c.what;
        } else {
            EXPECT_EQ(fits, -1) << c.what;
            EXPECT_STREQ(why, c.why) << c.what;
        }
    }
}

// A bit flipped anywhere in a status answer: most flips are found, and a
// flip the frame's marks or the values cannot show leaves a status that
// fits. The share found is what lets the link's gap rule catch a line that
// garbles every answer (lib/request.h).
TEST(ArduinoAnswers, MostFlippedBitsOfAStatusAreFound) {
    serial_data_t straight = encode(2, 30, 150);
    int found = 0, bits = 0;
    // Tries 7 * 8 = 56 flips, of which at least 28 must be found. Flipping bit 6 of byte 2 turns
    // code 2 into 0, which is no status code; flipping bit 5 turns it into 3, which is one.
    for (int byte = 0; byte < 7; byte++)
        for (int bit = 0; bit < 8; bit++, bits++) {
            const char *why;
            found += arduino_answer_fits(CMD_GET_RUNMODE, with_bit(straight, byte, bit), &why) != 0;
        }
    EXPECT_GE(found, bits / 2);
}
