/*
 * Checks MMTube end to end over loopback, with a caller and a callee joined through the control
 * connection the callee's listener accepted. The tests cover several things: the datagram sockets
 * derived from the caller's control port; media and channel frames and their bit budgets;
 * keepalive values mixed into the control stream; and data channels opened through a separate data
 * listener. They also cover how failures are reported by numbered error, and what drop_control and
 * drop_all each remove. The tests that check keepalive timing install a ManualClock through
 * ScopedClock before building the pair. This lets each tick see exactly kKeepalivePeriodMs elapse.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "net/listener.h"
#include "net/mm_tube.h"
#include "net/tube_address.h"
#include "net/vc_winsock.h"
#include "net/winsock_errors.h"
#include "net_test_support.h"

namespace kavox {
namespace {

using testing_support::retry_until;

constexpr const char* kCallerHost = "127.0.0.2";
constexpr const char* kCalleeHost = "127.0.0.3";

// A caller tube connected to a callee tube set up on the accepted control connection.
struct TubePair {
    // Declared first, so it is built before the tubes and destroyed after them, as connect_tubes
    // requires.
    Listener listener;
    MMTube caller;
    MMTube callee;

    // True only when the caller's connect finished and the callee took over the accepted socket.
    bool open() {
        return testing_support::connect_tubes(listener, caller, callee, kCallerHost, kCalleeHost);
    }
};

// Turns a port into the ":port" suffix used in "host:port" addresses, e.g. 5000 gives ":5000".
std::string port_text(long port) {
    return ":" + std::to_string(port);
}

TEST(MMTube, PairsDatagramPortsFromTheCallersControlPortAndCarriesFrames) {
    TubePair p;
    ASSERT_TRUE(p.open());
    // Every datagram port below is derived from this port, which the system chose for the caller's
    // control socket.
    long l = address_port(p.caller.control()->local_address());
    ASSERT_GT(l, 0);
    EXPECT_EQ(address_port(p.callee.control()->peer_address()), l);
    // Caller binds L, L+2, L+4 and sends to the callee's L+1, L+3, L+5; the callee mirrors it.
    SimpleSocket* caller_sockets[] = {p.caller.media(), p.caller.channel_socket(2),
                                      p.caller.channel_socket(3)};
    SimpleSocket* callee_sockets[] = {p.callee.media(), p.callee.channel_socket(2),
                                      p.callee.channel_socket(3)};
    // Index 0 is the media socket, 1 is channel 2 and 2 is channel 3, so i steps the ports by two.
    // For example, with l = 40000, channel 3 binds 40004 on the caller and 40005 on the callee.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(caller_sockets[i], nullptr);
        ASSERT_NE(callee_sockets[i], nullptr);
        EXPECT_EQ(caller_sockets[i]->local_address(), kCallerHost + port_text(l + 2 * i));
        EXPECT_EQ(caller_sockets[i]->peer_address(), kCalleeHost + port_text(l + 2 * i + 1));
        EXPECT_EQ(callee_sockets[i]->local_address(), kCalleeHost + port_text(l + 2 * i + 1));
        EXPECT_EQ(callee_sockets[i]->peer_address(), kCallerHost + port_text(l + 2 * i));
    }

    // Channel 1 both ways, charged to the slot of the channel byte.
    ASSERT_EQ(p.caller.send_mm("video", 0, 7, 4, 0), 1);
    // "video" is 5 bytes and the fourth argument is 4. The expected value is 8 * 9 + 40 - 32 = 80,
    // which is 32 less than the channel 3 figure checked further down.
    EXPECT_EQ(p.caller.budget(0), 8 * (5 + 4) + 40 - 32);
    ASSERT_EQ(p.callee.send_mm("old-audio", 1, 8, 4, 0), 1);
    std::string payload;
    uint8_t channel_byte = 0;
    uint32_t user = 0;
    uint32_t trailer = 0;
    ASSERT_TRUE(
        retry_until([&] { return p.callee.recv_mm(payload, channel_byte, user, 4, trailer) == 1; },
                    p.callee.media()->socket()));
    EXPECT_EQ(payload + "/" + std::to_string(channel_byte) + "/" + std::to_string(user),
              "video/0/7");
    ASSERT_TRUE(
        retry_until([&] { return p.caller.recv_mm(payload, channel_byte, user, 4, trailer) == 1; },
                    p.caller.media()->socket()));
    EXPECT_EQ(payload, "old-audio");
    // With the one frame consumed, a further receive returns -2, the same code connect returns
    // while still pending, rather than failing.
    EXPECT_EQ(p.callee.recv_mm(payload, channel_byte, user, 4, trailer), -2);

    // Channel 3 both ways, charged to the tube channel's slot, trailer carried.
    ASSERT_EQ(p.callee.put_mm(3, "audio", 2, 9, 4, 5), 1);
    // The same 5-byte payload and argument 4 give 8 * 9 + 40 = 112 here, with nothing subtracted
    // for this slot.
    EXPECT_EQ(p.callee.budget(3), 8 * (5 + 4) + 40);
    ASSERT_EQ(p.caller.put_mm(3, "back", 2, 10, 4, 6), 1);
    // Preset to a value neither side sent, so reading 5 proves get_mm wrote the trailer.
    trailer = 1;
    ASSERT_TRUE(retry_until(
        [&] { return p.caller.get_mm(3, payload, channel_byte, user, 4, trailer) == 1; },
        p.caller.channel_socket(3)->socket()));
    EXPECT_EQ(payload + "/" + std::to_string(user) + "/" + std::to_string(trailer), "audio/9/5");
    trailer = 1;
    ASSERT_TRUE(retry_until(
        [&] { return p.callee.get_mm(3, payload, channel_byte, user, 4, trailer) == 1; },
        p.callee.channel_socket(3)->socket()));
    EXPECT_EQ(payload, "back");
    // Returns -1 and sends nothing; the channel 3 calls above succeeded with the same argument
    // shape.
    EXPECT_EQ(p.caller.put_mm(1, "x", 0, 0, 4, 0), -1);

    FrameSocket::Stats caller_stats = p.caller.stats();
    // Only the media socket is counted: one send_mm and one recv_mm on the caller. The channel 3
    // put_mm/get_mm traffic does not appear.
    EXPECT_EQ(caller_stats.sent, 1);
    EXPECT_EQ(caller_stats.received, 1);
    EXPECT_EQ(p.callee.stats().received, 1);
    EXPECT_EQ(p.caller.connect("127.0.0.3:1", "", false, false), -1); // already connected
}

// Gathers up to `want` control values as text, draining everything readable on each wake. The
// result of retry_until is ignored, so a deadline yields a shorter vector that the caller's size
// assertion catches.
std::vector<std::string> receive_controls(MMTube& tube, size_t want) {
    std::vector<std::string> got;
    retry_until(
        [&] {
            vc value;
            while (got.size() < want && tube.recv_control(value) == 1)
                got.push_back(value.peek_text());
            return got.size() == want;
        },
        tube.control()->socket());
    return got;
}

TEST(MMTube, KeepalivesInterleaveWithControlValuesAndAreSkipped) {
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    TubePair p;
    ASSERT_TRUE(p.open());
    ASSERT_EQ(p.caller.send_control(vc(std::string_view("first"))), 1);
    // Advancing exactly one period is enough for the next tick to emit a keepalive.
    clock.advance(MMTube::kKeepalivePeriodMs);
    ASSERT_EQ(p.caller.tick(), 1);
    ASSERT_EQ(p.caller.send_control(vc(std::string_view("second"))), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(p.caller.control()->send_value(vc(std::string_view("vomit"))), 1);
    vc record = vc::make_vector();
    record.append(vc(42));
    ASSERT_EQ(p.caller.send_control(record), 1);
    ASSERT_EQ(p.caller.send_control_string("line"), 1);

    // The keepalive went out between the two values, and receiving skips every keepalive.
    vc raw;
    // The raw socket shows the wire order. After "first" comes "vomit", the keepalive the tick
    // sent before "second".
    ASSERT_TRUE(retry_until([&] { return p.callee.control()->recv_value(raw) == 1; },
                            p.callee.control()->socket()));
    EXPECT_EQ(raw.peek_text(), "first");
    ASSERT_TRUE(retry_until([&] { return p.callee.control()->recv_value(raw) == 1; },
                            p.callee.control()->socket()));
    EXPECT_EQ(raw.peek_text(), "vomit");
    // recv_control skips the keepalive and all three hand-sent "vomit" values alike, so skipping
    // goes by content, not by who sent it.
    std::vector<std::string> got = receive_controls(p.callee, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "second");
    vc expected_record = vc::make_vector();
    expected_record.append(vc(42));
    // Compared against an identically built vector, so the test does not hard-code how a vector
    // prints.
    EXPECT_EQ(got[1], expected_record.peek_text());
    std::string line;
    ASSERT_TRUE(retry_until([&] { return p.callee.recv_control_string(line) == 1; },
                            p.callee.control()->socket()));
    EXPECT_EQ(line, "line");
}

TEST(MMTube, KeepaliveDuringABlockedControlValueNeitherLosesNorDuplicatesIt) {
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    TubePair p;
    ASSERT_TRUE(p.open());
    // Fill the control connection until a value is left pending.
    const std::string bulk(256 * 1024, 'x');
    int sent = 0;
    int r = 1;
    // The cap of 200 values keeps the loop finite if the buffers never fill; the assertion below
    // then fails.
    while (r == 1 && sent < 200) {
        r = p.caller.send_control(vc(std::string_view(bulk + std::to_string(sent))));
        if (r == 1)
            ++sent;
    }
    // The value that got -2 was not counted, so `sent` is its index and the retry below resends
    // the identical text.
    ASSERT_EQ(r, -2);
    // The keepalive finds the line busy: no drop, nothing queued in front of the value.
    clock.advance(MMTube::kKeepalivePeriodMs);
    EXPECT_EQ(p.caller.tick(), 1);
    EXPECT_TRUE(p.caller.connected());

    // The caller keeps retrying the same value while the callee reads; every keepalive
    // tick in between must not disturb the stream.
    std::vector<std::string> got;
    bool pending = true;
    ASSERT_TRUE(retry_until(
        [&] {
            if (pending) {
                int s = p.caller.send_control(vc(std::string_view(bulk + std::to_string(sent))));
                if (s == 1) {
                    pending = false;
                    ++sent;
                } else if (s == -1) {
                    // -1 means the tube gave up. Returning true ends the wait, and the size
                    // assertion reports the failure instead of a timeout.
                    return true;
                }
            }
            clock.advance(MMTube::kKeepalivePeriodMs);
            // A tick that returns anything but 1 also ends the wait early for the same reason.
            if (p.caller.tick() != 1)
                return true;
            vc value;
            while (p.callee.recv_control(value) == 1)
                got.push_back(value.peek_text());
            // Done only once the pending value went through and the callee holds every value sent,
            // each exactly once.
            return !pending && got.size() == static_cast<size_t>(sent);
        },
        p.callee.control()->socket()));
    ASSERT_EQ(got.size(), static_cast<size_t>(sent));
    for (int i = 0; i < sent; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)], bulk + std::to_string(i)) << i;
    EXPECT_TRUE(p.caller.connected());
}

TEST(MMTube, DataChannelsNumberFromFourAndComeOnlyFromThePeer) {
    TubePair p;
    ASSERT_TRUE(p.open());
    ASSERT_EQ(p.callee.open_data_listener(), 1);
    long port = p.callee.data_listener_port();
    ASSERT_GT(port, 0);

    int a = 0;
    std::vector<int> caller_channels, callee_channels;
    for (int i = 0; i < 3; ++i) {
        int accepted = 0;
        bool ok = false;
        // Reset before each connect so the assertions see the index connect_data_channel assigned.
        a = -1;
        int r = p.caller.connect_data_channel(port, a);
        ASSERT_NE(r, -1);
        if (r == -2) {
            // On -2 the same index `a` is passed back until the connection completes once
            // writable.
            ASSERT_TRUE(retry_until([&] { return p.caller.connect_data_channel(port, a) == 1; },
                                    p.caller.channel_socket(a)->socket(), kReadyWrite));
        }
        // Up to 500 accept attempts with 10 ms waits, about five seconds, before giving up.
        for (int tries = 0; tries < 500 && !ok; ++tries) {
            ok = p.callee.accept_data_channel(accepted) == 1;
            if (!ok)
                p.caller.channel_socket(a)->socket()->socket_poll(kReadyRead, 10);
        }
        ASSERT_TRUE(ok);
        caller_channels.push_back(a);
        callee_channels.push_back(accepted);
    }
    // The first three data channels get indexes 4, 5 and 6 on both ends, above the media channels
    // 2 and 3.
    EXPECT_EQ(caller_channels, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(callee_channels, (std::vector<int>{4, 5, 6}));

    // Blocks and values both ways, the block charged 8 bits a byte.
    ASSERT_EQ(p.caller.send_data_block(5, "block"), 1);
    // 5 bytes of "block" at 8 bits each gives 40.
    EXPECT_EQ(p.caller.budget(5), 40);
    ASSERT_EQ(p.callee.send_data_value(6, vc(7)), 1);
    std::string block;
    ASSERT_TRUE(retry_until([&] { return p.callee.recv_data_block(5, block) == 1; },
                            p.callee.channel_socket(5)->socket()));
    EXPECT_EQ(block, "block");
    vc value;
    ASSERT_TRUE(retry_until([&] { return p.caller.recv_data_value(6, value) == 1; },
                            p.caller.channel_socket(6)->socket()));
    EXPECT_EQ(value.peek_text(), "7");

    // A freed index is reused first; ports outside 1..65535 fail at once.
    p.caller.free_channel(4);
    EXPECT_EQ(p.caller.channel_socket(4), nullptr);
    // 0, -1, 65536 and 2^33 all fall outside 1..65535. The last one also exceeds the int range, so
    // the check must happen on the long.
    for (long bad : {0L, -1L, 65536L, 1L << 33}) {
        int c = -1;
        EXPECT_EQ(p.caller.connect_data_channel(bad, c), -1) << bad;
        // Still -1 shows no channel index was allocated for the rejected port.
        EXPECT_EQ(c, -1);
    }
    EXPECT_EQ(p.caller.send_data_block(4, "x"), -1);

    // A third address is refused at the data listener and the connection closed.
    SimpleSocket intruder;
    std::string target = std::string(kCalleeHost) + port_text(port);
    int r = intruder.connect(target, "127.0.0.4", false);
    ASSERT_TRUE(r == 1 || intruder.is_would_block());
    ASSERT_TRUE(retry_until([&] { return intruder.connect(target, "", true) == 1; },
                            intruder.socket(), kReadyWrite));
    int refused = 0;
    // accept_data_channel gives 0 while nothing is waiting, so the loop stops at the first
    // non-zero result.
    for (int tries = 0; tries < 500 && refused == 0; ++tries) {
        int channel = -1;
        refused = p.callee.accept_data_channel(channel);
        if (refused == 0)
            intruder.socket()->socket_poll(kReadyRead, 10);
    }
    EXPECT_EQ(refused, -1);
    intruder.set_non_blocking(true);
    std::string nothing;
    // A receive of 0 that is not would-block means the callee closed the intruder's connection.
    ASSERT_TRUE(retry_until(
        [&] { return intruder.recv_counted(nothing) == 0 && !intruder.is_would_block(); },
        intruder.socket()));
    // Index 7 would have been the next channel, and the refused connection did not take it.
    EXPECT_EQ(p.callee.channel_socket(7), nullptr);
}

TEST(MMTube, AFailureIsKnownByItsNumberedError) {
    Listener occupier;
    occupier.set_non_blocking(true);
    ASSERT_TRUE(occupier.listen("127.0.0.1:0"));
    MMTube tube;
    // The control connection cannot bind the port the listener holds.
    EXPECT_EQ(tube.connect("127.0.0.1:9", occupier.local_address(), false, false), -1);
    EXPECT_TRUE(tube.lost_to(WSAEADDRINUSE));
    // The control error text is the numbered code in brackets followed by its message.
    EXPECT_EQ(tube.control_error(), "[10048] Address already in use");
    // lost_to matches only the recorded error, not any failure.
    EXPECT_FALSE(tube.lost_to(WSAECONNREFUSED));
}

TEST(MMTube, DroppingControlKeepsMediaWhileDroppingAllClearsEverything) {
    TubePair p;
    ASSERT_TRUE(p.open());
    p.caller.drop_control();
    EXPECT_EQ(p.caller.control(), nullptr);
    // Without control the tube still counts as connected, because media remains.
    EXPECT_TRUE(p.caller.connected());
    EXPECT_EQ(p.caller.send_control(vc(1)), -1);
    ASSERT_EQ(p.caller.send_mm("still", 0, 0, 4, 0), 1);
    std::string payload;
    uint8_t channel_byte = 0;
    uint32_t user = 0, trailer = 0;
    ASSERT_TRUE(
        retry_until([&] { return p.callee.recv_mm(payload, channel_byte, user, 4, trailer) == 1; },
                    p.callee.media()->socket()));
    EXPECT_EQ(payload, "still");
    // The callee sees its peer gone on the control channel and drops only that.
    vc value;
    ASSERT_TRUE(retry_until([&] { return p.callee.recv_control(value) == -1; },
                            p.callee.control() ? p.callee.control()->socket() : nullptr));
    EXPECT_EQ(p.callee.control(), nullptr);
    EXPECT_NE(p.callee.media(), nullptr);

    p.caller.drop_all();
    EXPECT_FALSE(p.caller.connected());
    EXPECT_EQ(p.caller.media(), nullptr);
    EXPECT_EQ(p.caller.channel_socket(2), nullptr);
    EXPECT_EQ(p.caller.channel_socket(3), nullptr);
    // drop_all also resets the frame statistics.
    EXPECT_EQ(p.caller.stats().sent, 0);
    EXPECT_EQ(p.caller.send_mm("gone", 0, 0, 4, 0), -1);
    // tick still returns 1 with nothing connected; no keepalive is attempted.
    EXPECT_EQ(p.caller.tick(), 1);
}

} // namespace
} // namespace kavox
