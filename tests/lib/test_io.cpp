/*
 * Runs the switch set-up and read-out against a fake GPIO that logs the calls, so that results and
 * the order of pin accesses can both be compared.
 */
#include "fake_devices.h"
#include "io.h"

#include <gtest/gtest.h>

TEST(Switches, OpenSetsUpThreePulledUpInputsInOrder) {
    fake_reset();
    fake_capture_begin();
    EXPECT_EQ(io_open(), 0);
    EXPECT_EQ(fake_capture_end(), "GPIO opened\n");
    EXPECT_EQ(fake_gpio_log(),
              (std::vector<std::string>{"setup", "mode 4 0", "mode 6 0", "mode 8 0", "pud 4 2",
                                        "pud 6 2", "pud 8 2"}));
}

TEST(Switches, FailedSetupIsReported) {
    fake_reset();
    fake_gpio_set_setup_result(-1);
    fake_capture_begin();
    EXPECT_EQ(io_open(), -1);
    EXPECT_EQ(fake_capture_end(), "failed to open GPIO\n");
    // The lone entry is the set-up call itself: no pin is configured after it fails.
    EXPECT_EQ(fake_gpio_log().size(), 1u);
}

TEST(Switches, ReadsPins4Then6Then8) {
    fake_reset();
    fake_gpio_set_level(4, 0);
    fake_gpio_set_level(6, 1);
    fake_gpio_set_level(8, 0);
    // -1 is no pin level, so an output left unwritten would show.
    int a = -1, b = -1, c = -1;
    io_get_sw(&a, &b, &c);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(fake_gpio_log(), (std::vector<std::string>{"read 4", "read 6", "read 8"}));
}
