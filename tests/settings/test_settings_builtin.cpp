// The simulator's builds of the settings: the environment is not read, so
// a sim build listens and connects where it was built to, whatever the
// robot's environment says.
#include "settings.h"

#include <gtest/gtest.h>

#include <stdlib.h>

TEST(SettingsBuiltIn, TheEnvironmentIsNotRead) {
    setenv("ROBOT_BIND_ADDRESS", "192.168.10.21", 1);
    setenv("ROBOT_PEER_ADDRESS", "not an address", 1);
    const char *bind = nullptr, *peer = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settings_check(), 0);
    EXPECT_EQ(settings_get("ROBOT_BIND_ADDRESS", "127.0.0.1", &bind), 0);
    EXPECT_EQ(settings_get("ROBOT_PEER_ADDRESS", "", &peer), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(bind, "127.0.0.1");
    EXPECT_STREQ(peer, "");
    // The rules themselves are the same.
    EXPECT_NE(settings_refused("ROBOT_PEER_ADDRESS", "not an address"), nullptr);
}
