/*
 * Tests the datagram frame layer: the modulo-256 loss counter, the frame encoder and decoder,
 * FrameSocket's buffer sizing, loopback exchange between two sockets, filtering of datagrams from
 * strangers, the send hold, and the impairment shim that drops, duplicates, reorders and delays
 * datagrams. FramePair connects two FrameSockets to each other on loopback, and retry_until polls
 * a socket until a condition holds. The shim tests drive DatagramImpairment directly with made-up
 * times. The last test switches the shim on through the net layer's start options.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "net/datagram_impairment.h"
#include "net/frame_socket.h"
#include "net/net_layer.h"
#include "net/vc_winsock.h"
#include "net_test_support.h"

namespace kavox {
namespace {

using testing_support::retry_until;

TEST(FrameLossCounter, CountsGapsModulo256) {
    // Worked {250, 0}: 250 skips 0..249, one gap of 250; then 0 wraps past 251..255, five more,
    // for 255 lost in 2 gaps.
    struct Case {
        std::vector<int> sequence;
        long lost;
        long gaps;
    } cases[] = {
        {{0, 1, 2}, 0, 0},
        {{254, 255, 1}, 254 + 1, 2}, // from expected 0: 254 skipped, then 0 skipped
        {{250, 0}, 250 + 5, 2},      // after 250 the expected number is 251
    };
    for (const Case& c : cases) {
        FrameLossCounter counter;
        for (int s : c.sequence)
            counter.see(static_cast<uint8_t>(s));
        EXPECT_EQ(counter.lost(), c.lost);
        EXPECT_EQ(counter.gap_events(), c.gaps);
    }
    // The worked examples, from a counter already in step.
    FrameLossCounter counter;
    for (int s = 0; s < 254; ++s)
        counter.see(static_cast<uint8_t>(s));
    for (int s : {254, 255, 1})
        counter.see(static_cast<uint8_t>(s));
    // In step, 254 and 255 match and 1 skips only 0: one lost, one gap; 2 then follows without a
    // new gap.
    EXPECT_EQ(counter.lost(), 1);
    EXPECT_EQ(counter.gap_events(), 1);
    counter.see(2);
    EXPECT_EQ(counter.gap_events(), 1);
    FrameLossCounter behind;
    for (int s = 0; s < 250; ++s)
        behind.see(static_cast<uint8_t>(s));
    // After 0..249 the counter expects 250, so 0 wraps past 250..255: six lost.
    behind.see(0);
    EXPECT_EQ(behind.lost(), 6);
}

TEST(FrameCodec, RoundTripsEveryWidthAndRejectsShortFrames) {
    char buf[256];
    for (int width : {1, 2, 4}) {
        for (bool trailer : {false, true}) {
            long n = encode_frame(buf, sizeof buf, 77, "payload", 3, 0x01020304u, width, trailer,
                                  0xA1B2C3D4u);
            ASSERT_GT(n, 0);
            DecodedFrame f;
            ASSERT_TRUE(decode_frame({buf, static_cast<size_t>(n)}, width, trailer, f));
            EXPECT_EQ(f.sequence, 77);
            EXPECT_EQ(f.channel, 3);
            // Worked: width 1 keeps 0x04 of 0x01020304, width 2 keeps 0x0304, and width 4 keeps
            // all of it.
            EXPECT_EQ(f.user_value,
                      0x01020304u & (width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1));
            EXPECT_EQ(f.payload, "payload");
            if (trailer) {
                EXPECT_EQ(f.trailer, 0xA1B2C3D4u);
            }
            // Every shorter cut is malformed, and a wider user value reads past the data.
            for (long cut = 1; cut < n; ++cut)
                EXPECT_FALSE(decode_frame({buf, static_cast<size_t>(cut)}, width, trailer, f))
                    << cut;
        }
    }
    // A 12-byte buffer cannot hold a 10-byte payload plus its framing, so the encoder returns -1.
    EXPECT_EQ(encode_frame(buf, 12, 0, "0123456789", 0, 0, 4, false, 0), -1);
    // On the wire: sequence, the length as a serialized int, channel, the user value and the
    // trailer most significant byte first.
    long n = encode_frame(buf, sizeof buf, 77, "payload", 3, 0x01020304u, 4, true, 0xA1B2C3D4u);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("\x4D"
                                                                    "01017"
                                                                    "\x03"
                                                                    "\x01\x02\x03\x04"
                                                                    "payload"
                                                                    "\xA1\xB2\xC3\xD4"));
    DecodedFrame f;
    // A length field that parses as negative, or not as a number, makes the frame malformed.
    std::string negative = std::string("\x05", 1) + "0102-1" + "\x01" + "\x00";
    EXPECT_FALSE(decode_frame(negative, 1, false, f));
    std::string not_int = std::string("\x05", 1) + "0201a" + "\x01\x00";
    EXPECT_FALSE(decode_frame(not_int, 1, false, f));
}

// Worked: the payload limit is 10 under the buffer (1014 of 1024, 490 of 500). A limit of 5, below
// those 10 bytes, gives the buffer less 10, 32757.
TEST(FrameSocket, BufferFollowsThePlatformDatagramSize) {
    long saved = net_layer().max_datagram_size();
    net_layer().set_max_datagram_size(1024);
    FrameSocket small;
    EXPECT_EQ(small.buffer_size(), 1024);
    EXPECT_EQ(small.payload_limit(), 1014);
    // The saved size goes back before the next socket is made, so it gets the usual 32767 buffer.
    net_layer().set_max_datagram_size(saved);
    FrameSocket usual;
    EXPECT_EQ(usual.buffer_size(), 32767);
    EXPECT_EQ(usual.payload_limit(), 4086);
    usual.set_payload_limit(500);
    EXPECT_EQ(usual.payload_limit(), 490);
    usual.set_payload_limit(5);
    EXPECT_EQ(usual.payload_limit(), 32757);
}

// Two frame sockets connected to each other on loopback.
struct FramePair {
    FrameSocket a, b;
    // Each side first binds an ephemeral port to learn its own address, then reconnects with the
    // peer's address first and its own second, which ties the two ends to each other.
    bool open() {
        if (!a.connect("any", "127.0.0.1", false) || !b.connect("any", "127.0.0.1", false))
            return false;
        std::string pa = a.local_address(), pb = b.local_address();
        a.drop();
        b.drop();
        return a.connect(pb, pa, false) == 1 && b.connect(pa, pb, false) == 1;
    }
};

TEST(FrameSocket, FramesCrossLoopbackAndMalformedDatagramsAreSkipped) {
    FramePair p;
    ASSERT_TRUE(p.open());
    // Two real frames surround a datagram that decodes as no frame, all sent from a's socket to b.
    ASSERT_EQ(p.a.frame_send("first", 1, 42, 4, 5), 1);
    // A stray datagram that is no frame, from the connected peer's own socket.
    ASSERT_EQ(p.a.socket()->socket_send_buf("\x01junk", 5, nullptr), 5);
    ASSERT_EQ(p.a.frame_send("second", 2, 43, 4, 99), 1);
    std::vector<std::string> got;
    std::string payload;
    uint8_t channel = 0;
    uint32_t user = 0;
    ASSERT_TRUE(retry_until(
        [&] {
            // The trailer starts at 1 on each attempt; the results show the values sent (5 and
            // 99), not that 1.
            uint32_t trailer = 1;
            while (p.b.frame_recv(payload, channel, user, 4, trailer) == 1)
                got.push_back(payload + "/" + std::to_string(channel) + "/" + std::to_string(user) +
                              "/" + std::to_string(trailer));
            return got.size() == 2;
        },
        p.b.socket()));
    EXPECT_EQ(got[0], "first/1/42/5");
    EXPECT_EQ(got[1], "second/2/43/99");
    // The junk counts as malformed and not as received.
    EXPECT_EQ(p.b.malformed(), 1);
    EXPECT_EQ(p.b.stats().received, 2);
    EXPECT_EQ(p.a.stats().sent, 2);
    // The junk datagram's sequence byte (1) matched; the frame after it (sequence 1) is a gap.
    EXPECT_EQ(p.b.gap_events(), 1);
    EXPECT_TRUE(p.b.has_socket());
    // Once everything is read, the socket reports would-block rather than an error.
    EXPECT_TRUE(p.b.is_would_block());
}

TEST(FrameSocket, DatagramsFromOtherThanThePeerNeverReachTheStatistics) {
    FrameSocket a, b, stranger;
    for (FrameSocket* s : {&a, &b, &stranger})
        ASSERT_EQ(s->connect("any", "127.0.0.1", false), 1);
    std::string pa = a.local_address(), pb = b.local_address();
    // Forged frames far ahead in sequence, waiting at b's port before it hears its peer.
    char frame[64];
    // These frames arrive at b while it is still unconnected; once b connects to a they come from
    // a stranger and must be ignored.
    for (int sequence = 200; sequence < 205; ++sequence) {
        long n = encode_frame(frame, sizeof frame, static_cast<uint8_t>(sequence), "forged", 1, 0,
                              4, false, 0);
        ASSERT_EQ(stranger.socket()->socket_send_buf(frame, n, &pb), n);
    }
    ASSERT_TRUE(b.socket()->socket_connect(pa));
    ASSERT_TRUE(a.socket()->socket_connect(pb));
    ASSERT_EQ(a.frame_send("real", 1, 7, 4, 0), 1);
    std::string payload;
    uint8_t channel = 0;
    uint32_t user = 0;
    ASSERT_TRUE(retry_until(
        [&] {
            uint32_t trailer = 0;
            return b.frame_recv(payload, channel, user, 4, trailer) == 1;
        },
        b.socket()));
    EXPECT_EQ(payload, "real");
    // Only "real" counts; the forged sequences 200 to 204 cause no loss and no gap.
    EXPECT_EQ(b.stats().received, 1);
    EXPECT_EQ(b.stats().lost, 0);
    EXPECT_EQ(b.gap_events(), 0);
    EXPECT_EQ(b.malformed(), 0);
}

TEST(FrameSocket, SendHoldBlocksSending) {
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    FramePair p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.a.can_send(), 1);
    // The hold runs on the manual clock: sending stops until exactly 1500, while set_send_hold
    // holds whatever the time.
    p.a.hold_sends_until(1500);
    EXPECT_EQ(p.a.can_send(), 0);
    clock.set(1500);
    EXPECT_EQ(p.a.can_send(), 1);
    p.a.set_send_hold(true);
    EXPECT_EQ(p.a.can_send(), 0);
}

// Sends count datagrams, each named by its index, one every 10 ms, and collects whatever is due
// after each. A last take far in the future flushes anything still delayed.
std::vector<std::string> run_shim(const ImpairmentSettings& settings, int count,
                                  DatagramImpairment::Stats* stats = nullptr) {
    DatagramImpairment shim(settings);
    std::vector<std::string> out;
    uint32_t now = 0;
    for (int i = 0; i < count; ++i, now += 10) {
        shim.submit({std::to_string(i), std::nullopt}, now);
        for (auto& d : shim.take_due(now))
            out.push_back(d.bytes);
    }
    for (auto& d : shim.take_due(now + 100000))
        out.push_back(d.bytes);
    if (stats)
        *stats = shim.stats();
    return out;
}

TEST(DatagramImpairment, IsSeededAndDoesWhatItIsTold) {
    ImpairmentSettings loss;
    loss.loss = 0.3;
    loss.seed = 7;
    // A 0.3 loss over 2000 datagrams should deliver about 1400. The same seed must give the same
    // result and another seed a different one.
    auto once = run_shim(loss, 2000);
    EXPECT_EQ(once, run_shim(loss, 2000));
    EXPECT_GT(once.size(), 1200u);
    EXPECT_LT(once.size(), 1600u);
    loss.seed = 8;
    EXPECT_NE(once, run_shim(loss, 2000));

    ImpairmentSettings dup;
    dup.duplicate = 1;
    // A duplicate rate of 1 doubles every datagram, and the copy comes right after its original.
    auto doubled = run_shim(dup, 10);
    ASSERT_EQ(doubled.size(), 20u);
    EXPECT_EQ(doubled[0], doubled[1]);

    ImpairmentSettings reorder;
    reorder.reorder = 0.5;
    DatagramImpairment::Stats stats;
    auto reordered = run_shim(reorder, 200, &stats);
    ASSERT_EQ(reordered.size(), 200u);
    EXPECT_GT(stats.reordered, 0);
    EXPECT_FALSE(std::is_sorted(
        reordered.begin(), reordered.end(),
        [](const std::string& x, const std::string& y) { return std::stoi(x) < std::stoi(y); }));

    ImpairmentSettings burst;
    burst.burst_start = 0.05;
    burst.burst_end = 0.2;
    auto bursty = run_shim(burst, 2000, &stats);
    EXPECT_EQ(static_cast<long>(bursty.size()) + stats.lost, 2000);
    // Losses come in runs: some run of consecutive losses is longer than 3.
    int longest = 0, run = 0, expected = 0;
    for (const std::string& d : bursty) {
        int got = std::stoi(d);
        run = got - expected;
        longest = std::max(longest, run);
        expected = got + 1;
    }
    EXPECT_GT(longest, 3);

    ImpairmentSettings delay;
    delay.delay_ms = 100;
    DatagramImpairment shim(delay);
    shim.submit({"late", std::nullopt}, 0);
    // With a 100 ms delay, a datagram sent at 0 is not due at 99 but is due at exactly 100.
    EXPECT_TRUE(shim.take_due(99).empty());
    EXPECT_EQ(shim.take_due(100).size(), 1u);
}

TEST(DatagramImpairment, SitsUnderDatagramSocketsWhenSwitchedOn) {
    NetOptions options;
    options.impairment.loss = 1;
    // With a loss of 1 every datagram is dropped. The lossy pair opens while the layer runs with
    // these options and the clean pair after shutdown, and only the clean frame arrives.
    net_layer().start(nullptr, options);
    FramePair lossy;
    ASSERT_TRUE(lossy.open());
    net_layer().shutdown();
    FramePair clean;
    ASSERT_TRUE(clean.open());
    for (FramePair* p : {&lossy, &clean})
        ASSERT_EQ(p->a.frame_send("x", 0, 0, 1, 0), 1);
    std::string payload;
    uint8_t channel;
    uint32_t user, trailer = 0;
    ASSERT_TRUE(retry_until([&] { return clean.b.frame_recv(payload, channel, user, 1, trailer); },
                            clean.b.socket()));
    // Both datagrams were sent in the same instant on loopback; the lossy one never comes.
    EXPECT_EQ(lossy.b.frame_recv(payload, channel, user, 1, trailer), 0);
    EXPECT_TRUE(lossy.b.is_would_block());
}

} // namespace
} // namespace kavox
