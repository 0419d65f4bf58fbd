// The receiver built to accept the peer from 127.0.0.2 only, against real
// clients on loopback.
#include "loopback.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Connects real sockets from several loopback addresses and checks who is let in, what is received
// and what is printed. receiver_next yields the set-up's result first, 0, and then one signal code
// per call, so it is read only once the accepted peer has connected. The peer closes before
// receiver_finish collects both outputs.
TEST(SignalLinkPeer, OtherAddressesAreClosedUnreadAndThePeerStillGetsIn) {
    receiver r = receiver_start(1);
    for (const char *other : {"127.0.0.3", "127.0.0.1"}) {
        int intruder = peer_connect(other);
        ASSERT_GE(intruder, 0) << other;
        peer_send(intruder, "1");
        EXPECT_TRUE(peer_closed(intruder)) << other;
        close(intruder);
    }
    int peer = peer_connect("127.0.0.2");
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "3");
    // 51 is the peer's '3'; the '1' sent from the other addresses would show up as 49 and print a
    // line of its own.
    EXPECT_EQ(receiver_next(r), 51);
    close(peer);
    receiver_output o = receiver_finish(r);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.out, "that's allカラーコーンを認識しました。\n");
    EXPECT_EQ(o.err, "refused a connection from 127.0.0.3: not the recognition peer\n"
                     "refused a connection from 127.0.0.1: not the recognition peer\n");
}

TEST(SignalLinkPeer, ThePeerGetsInAtOnce) {
    receiver r = receiver_start(1);
    int peer = peer_connect("127.0.0.2");
    ASSERT_GE(peer, 0);
    EXPECT_EQ(receiver_next(r), 0);
    peer_send(peer, "2");
    EXPECT_EQ(receiver_next(r), 50);
    close(peer);
    receiver_output o = receiver_finish(r);
    EXPECT_EQ(o.out, "that's all認識できませんでした。\n");
    EXPECT_EQ(o.err, "");
}

} // namespace
