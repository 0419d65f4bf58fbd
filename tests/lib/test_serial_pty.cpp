// The termios serial layer against a real pseudo terminal.
#include "wiring.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Owns both ends of a pseudo terminal and closes them with the test. -1 marks an end that is not
// open. A test that closes an end itself must set it back to -1, or the destructor would close
// that descriptor number a second time.
struct pty_pair {
    int master = -1;
    int slave = -1;
    char name[128] = {0};
    pty_pair() {
        openpty(&master, &slave, name, nullptr, nullptr);
    }
    ~pty_pair() {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
};

} // namespace

TEST(SerialPty, OpensRaw8N1WithTenSecondReads) {
    pty_pair p;
    ASSERT_GE(p.master, 0);
    int fd = serialOpen(p.name, 115200);
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    // Counted in tenths of a second: with VMIN 0, a read waits up to 10 s for a byte.
    EXPECT_EQ(t.c_cc[VTIME], 100);
    // O_NONBLOCK would make reads return at once and the timeout pointless.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    serialClose(fd);
}

TEST(SerialPty, RefusesUnknownRatesAndMissingDevices) {
    pty_pair p;
    EXPECT_EQ(serialOpen(p.name, 12345), -1);
    EXPECT_EQ(serialOpen("/nonexistent/ttyACM9", 115200), -1);
}

TEST(SerialPty, BytesTravelInOrderBothWays) {
    pty_pair p;
    int fd = serialOpen(p.name, 115200);
    ASSERT_GE(fd, 0);
    const unsigned char out[] = {0x80, 0x00, 0x40, 0xFF, 0x0A};
    for (unsigned char c : out)
        serialPutchar(fd, c);
    unsigned char got[5];
    size_t have = 0;
    // A read may return fewer bytes than asked for, so the pieces are collected.
    while (have < 5) {
        ssize_t n = read(p.master, got + have, 5 - have);
        ASSERT_GT(n, 0);
        have += (size_t)n;
    }
    EXPECT_EQ(0, memcmp(got, out, 5));

    // 0x0D here and 0x0A above are bytes a terminal may translate when it is not raw; they must
    // pass unchanged.
    const unsigned char in[] = {0x81, 0x00, 0xFE, 0x0D};
    ASSERT_EQ(write(p.master, in, 4), 4);
    // Input may arrive with a delay; this waits about 200 * 5 ms = 1 s at most.
    for (int tries = 0; tries < 200 && serialDataAvail(fd) < 4; tries++)
        usleep(5000);
    EXPECT_EQ(serialDataAvail(fd), 4);
    for (unsigned char c : in)
        EXPECT_EQ(serialGetchar(fd), c);
    EXPECT_EQ(serialDataAvail(fd), 0);
    serialClose(fd);
    EXPECT_EQ(serialDataAvail(fd), -1); // closed handle
}

TEST(SerialPty, ReadAfterHangUpFailsAtOnce) {
    pty_pair p;
    int fd = serialOpen(p.name, 115200);
    ASSERT_GE(fd, 0);
    // Closing the master hangs up the slave, so the read need not wait out its 10 s.
    close(p.master);
    p.master = -1;
    EXPECT_EQ(serialGetchar(fd), -1);
    serialClose(fd);
}
