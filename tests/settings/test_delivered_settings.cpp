// The delivered object modules grab_frame.o, signal_link.o and server.o,
// linked side by side with OpenCV alone: each carries the settings with it
// and reads its own from the environment when it needs them.
#include "grab_frame.h"
#include "server.h"
#include "signal_link.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <unistd.h>

TEST(DeliveredSettings, EachModuleRefusesABadValueOfItsSetting) {
    char dir[] = "/tmp/robot-delivered-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    struct {
        const char *name, *value, *reason;
        int (*call)();
        const char *then; // what the module itself tells after the refusal
    } cases[] = {
        {"ROBOT_CAMERA", "100", "a camera index is 0 to 99",
         [] { return grab_frame("frame.jpg", 0, 320, 240); }, "camera: not opened\n"},
        {"ROBOT_BIND_ADDRESS", "localhost", "it is not an IPv4 address such as 192.168.1.10",
         [] { return com_recv_set(); }, ""},
        {"ROBOT_UPLOAD_ACCOUNT", "-oProxyCommand=x",
         "it starts with '-', which scp reads as an option", [] { return server_info_number(7); },
         ""},
    };
    for (const auto &c : cases) {
        setenv(c.name, c.value, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.name) + " '" + c.value +
                                                                "' is refused: " + c.reason + "\n" +
                                                                c.then);
        unsetenv(c.name);
    }
    // Nothing was written: the settings are read before the files.
    EXPECT_NE(access("frame.jpg", F_OK), 0);
    EXPECT_NE(access("info_number.data", F_OK), 0);
    EXPECT_EQ(rmdir(dir), 0);
}
