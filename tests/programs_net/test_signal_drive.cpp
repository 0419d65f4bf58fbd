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

TEST(SignalDrive, AfterTheHangUpTheLastCommandRepeatsEachCycle) {
    struct {
        std::string last;
        std::string command; // repeated; empty: nothing is sent
        std::string line;
    } cases[] = {{"1", RUN300, L1}, {"2", STOP, L2}, {"3", "", L3}};
    for (const auto &c : cases) {
        robot();
        fake_peer_send(c.last);
        fake_peer_hang_up();
        program_run r = run(4 * 350000 - 1);
        SCOPED_TRACE(c.last);
        std::vector<std::string> expect = {RUN300};
        if (!c.command.empty())
            expect.insert(expect.end(), 4, c.command);
        EXPECT_EQ(program_run_commands(r), expect);
        std::string code = std::to_string((int)c.last[0]);
        EXPECT_EQ(r.out, START + c.line + code + code + code + code);
        EXPECT_EQ(r.receives, 4);
    }
}

TEST(SignalDrive, BeforeAnyMessageAHangUpRepeatsCodeZeroAndSendsNothing) {
    robot();
    program_run r = run(3 * 350000 - 1);
    EXPECT_EQ(program_run_commands(r), std::vector<std::string>{RUN300});
    EXPECT_EQ(r.out, START + "000");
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
