// signal_drive's start-up and loop on the fake devices and the scripted
// peer; every run is a child process of its own.
#include "fake_peer.h"
#include "mission_text.h"
#include "program_run.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

int signal_drive_main(void);

namespace {

const std::string OPENED = "Arduino opened\nGPIO opened\n";
const std::string START = OPENED + "USS_L opened\nUSS_R opened\nthat's all";

void robot() {
    fake_reset();
    fake_peer_reset();
    fake_controller_on();
    fake_controller_set_motion_queries(1000);
    fake_ranger_add(L);
    fake_ranger_add(R);
}

program_run run(uint64_t budget_us) {
    program_run r = program_run_entry(signal_drive_main, budget_us);
    EXPECT_TRUE(r.ok);
    return r;
}

std::vector<uint64_t> times(const program_run &r) {
    std::vector<uint64_t> at;
    for (const auto &m : r.commands)
        at.push_back(m.at_us);
    return at;
}

TEST(SignalDriveStartUp, OneRangerMayFailNotBoth) {
    const std::string no_l = "failed to open USS_L\n left uss open faild !!\n";
    const std::string no_r = "failed to open USS_R\n right uss open faild !!\n";
    struct {
        bool l, r;
        bool fatal;
        std::string lines;
    } cases[] = {
        {true, true, false, "USS_L opened\nUSS_R opened\n"},
        {false, true, false, no_l + "USS_R opened\n"},
        {true, false, false, "USS_L opened\n" + no_r},
        {false, false, true, no_l + no_r},
    };
    for (const auto &c : cases) {
        robot();
        fake_ranger_add(L, c.l ? 6 : 5);
        fake_ranger_add(R, c.r ? 6 : 0);
        program_run r = run(10000);
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(r.returned, c.fatal);
        if (c.fatal) {
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.out, OPENED + c.lines);
            EXPECT_TRUE(r.peer_log.empty());
            EXPECT_TRUE(r.commands.empty());
        } else {
            EXPECT_EQ(r.out, OPENED + c.lines + "that's all");
            EXPECT_EQ(program_run_commands(r), std::vector<std::string>{RUN300});
        }
    }
}

TEST(SignalDriveStartUp, FailingLinkSwitchesOrReceiverEndIt) {
    robot();
    fake_serial_set_open_result(-1);
    program_run r = run(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "failed to open Arduino\n");

    robot();
    fake_gpio_set_setup_result(-1);
    r = run(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "Arduino opened\nfailed to open GPIO\n");

    robot();
    fake_peer_fail("bind", EADDRNOTAVAIL);
    r = run(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, OPENED + "USS_L opened\nUSS_R opened\n");
    EXPECT_EQ(r.err, std::string("bind: ") + strerror(EADDRNOTAVAIL) + "\n");
    EXPECT_TRUE(r.commands.empty());
}

TEST(SignalDrive, DrivesOffAsSoonAsThePeerIsConnected) {
    robot();
    fake_peer_send("3");
    program_run r = run(250000);
    EXPECT_EQ(program_run_commands(r), std::vector<std::string>{RUN300});
    EXPECT_EQ(times(r), std::vector<uint64_t>{0});
    EXPECT_EQ(r.receives, 0); // still in the first two readings
    EXPECT_EQ(r.out, START);
}

// '2' stops, '1' starts again (also while driving), anything else sends
// nothing; each code runs into the receiver's next line.
TEST(SignalDrive, OneDrivesTwoStopsOthersChangeNothing) {
    robot();
    fake_peer_send_each("2113");
    fake_peer_send("4");
    fake_peer_send("x");
    fake_peer_send("\n");
    fake_peer_send("21"); // one receive: only the '2' counts
    program_run r = run(8 * 350000 - 1);
    EXPECT_EQ(program_run_commands(r),
              (std::vector<std::string>{RUN300, STOP, RUN300, RUN300, STOP}));
    // Each cycle: two readings with their pauses (300 ms), the receive, the
    // command, the status query (50 ms).
    EXPECT_EQ(times(r), (std::vector<uint64_t>{0, 300000, 650000, 1000000, 2750000}));
    EXPECT_EQ(r.out, START + L2 + "50" + L1 + "49" + L1 + "49" + L3 + "51" + L4 + "52" + LX +
                         "120" + LX + "10" + L2 + "50");
}

// A peer that hangs up leaves the robot without its operator: the stop
// goes out, one line on standard error, and the program ends with -1.
TEST(SignalDrive, AHangUpStopsTheRobotAndEndsTheProgram) {
    struct {
        std::string before; // the last message, none for a hang-up at once
        std::vector<std::string> commands;
        std::string out;
    } cases[] = {{"1", {RUN300, RUN300, STOP}, START + L1 + "49"},
                 {"2", {RUN300, STOP, STOP}, START + L2 + "50"},
                 {"3", {RUN300, STOP}, START + L3 + "51"},
                 {"", {RUN300, STOP}, START}};
    for (const auto &c : cases) {
        robot();
        if (!c.before.empty())
            fake_peer_send(c.before);
        fake_peer_hang_up();
        program_run r = run(10 * 350000);
        SCOPED_TRACE("'" + c.before + "'");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.result, 255);
        EXPECT_EQ(program_run_commands(r), c.commands);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "recognition peer hung up: stop sent, ending\n");
        EXPECT_EQ(r.receives, c.before.empty() ? 1 : 2);
    }
}

TEST(SignalDrive, AnInterruptedReceiveWaitsForTheMessage) {
    robot();
    fake_peer_interrupt();
    fake_peer_send("2");
    program_run r = run(350000);
    EXPECT_EQ(program_run_commands(r), (std::vector<std::string>{RUN300, STOP}));
    EXPECT_EQ(r.out, START + L2 + "50");
}

} // namespace
