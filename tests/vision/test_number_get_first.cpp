#include "number_detect.h"

#include <gtest/gtest.h>

#include <array>

// Its own executable: nothing has run a detection in this process.
TEST(NumberGet, BeforeAnyDetectionGivesFourZeros) {
    std::array<int, 4> out = {7, 7, 7, 7};
    number_get(out.data());
    EXPECT_EQ(out, (std::array<int, 4>{0, 0, 0, 0}));
}
