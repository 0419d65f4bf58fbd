/*
 * Checks the open and get functions of the rangers on a fake I2C bus that logs accesses and plays
 * back queued raw values. Opening comes before reading, since it stores the handle that readings
 * use. A reading sends a command, waits, fetches two bytes and returns either the raw value plus 5
 * or -1.
 */
#include "fake_devices.h"
#include "uss.h"

#include <gtest/gtest.h>

namespace {

struct ranger_case {
    int address;
    int (*open)(void);
    int (*get)(void);
    const char *name;
};

const ranger_case rangers[] = {
    {112, uss_open_l, uss_get_l, "L"},
    {113, uss_open_r, uss_get_r, "R"},
    {114, uss_open_b, uss_get_b, "B"},
    {115, uss_open_b2, uss_get_b2, "B2"},
};

} // namespace

TEST(Rangers, OpenTestsIdentityAtRegister0) {
    for (const auto &r : rangers) {
        // 6 is the accepted identity; 5 and 7 are its neighbours.
        for (int identity : {5, 6, 7}) {
            fake_reset();
            fake_ranger_add(r.address, identity);
            fake_capture_begin();
            int result = r.open();
            std::string out = fake_capture_end();
            if (identity == 6) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(out, std::string("USS_") + r.name + " opened\n");
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(out, std::string("failed to open USS_") + r.name + "\n");
            }
            EXPECT_EQ(fake_i2c_log()[0], "setup " + std::to_string(r.address));
            EXPECT_EQ(fake_i2c_log()[1], "r " + std::to_string(r.address) + " 0");

            // The handle stays stored: the ranger is still read as usual.
            fake_ranger_push(r.address, {300});
            EXPECT_EQ(r.get(), 305);
        }
    }
}

TEST(Rangers, RawValueWindow) {
    // Raw values from 16 to 600 count and gain 5, so 16 reads 21 and 600 reads 605; one step
    // outside, 15 and 601 give -1.
    struct {
        int raw, reading;
    } cases[] = {{15, -1}, {16, 21}, {300, 305}, {600, 605}, {601, -1}, {0, -1}, {65535, -1}};
    for (const auto &c : cases) {
        fake_reset();
        fake_ranger_add(112);
        uss_open_l();
        fake_ranger_push(112, {c.raw});
        EXPECT_EQ(uss_get_l(), c.reading) << "raw " << c.raw;
    }
}

TEST(Rangers, ReadingCommandsWaitsThenReadsLowByteFirst) {
    fake_reset();
    fake_ranger_add(113);
    uss_open_r();
    // High byte 1 and low byte 44 make 300 raw, 305 read. Swapped bytes would give 44 * 256 + 1 =
    // 11265, outside the window.
    fake_ranger_push(113, {1 * 256 + 44});
    uint64_t before = fake_now_us();
    EXPECT_EQ(uss_get_r(), 305);
    EXPECT_EQ(fake_now_us() - before, 50000u);
    // Opening logged entries too, so only the last three are compared.
    std::vector<std::string> tail(fake_i2c_log().end() - 3, fake_i2c_log().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"w 113 0 81", "r 113 3", "r 113 2"}));
}

TEST(Rangers, FailedRegisterReads) {
    fake_reset();
    fake_ranger_add(114);
    uss_open_b();
    // A failed high-byte read counts as 0xFF: never a valid reading.
    fake_ranger_push(114, {100});
    fake_ranger_fail_reg(114, 2, true);
    EXPECT_EQ(uss_get_b(), -1);
    // A failed low-byte read counts as 0xFF in the low byte: 0x01FF is 511.
    fake_ranger_fail_reg(114, 2, false);
    fake_ranger_fail_reg(114, 3, true);
    fake_ranger_push(114, {0x0100});
    EXPECT_EQ(uss_get_b(), 511 + 5);
}

TEST(Rangers, MissingRangerReadsNoEcho) {
    // No ranger is added here, so nothing answers at its address.
    fake_reset();
    fake_capture_begin();
    EXPECT_EQ(uss_open_b2(), -1);
    EXPECT_EQ(fake_capture_end(), "failed to open USS_B2\n");
    EXPECT_EQ(uss_get_b2(), -1);
}
