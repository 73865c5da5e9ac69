/*
 * Integration tests for ReliableStreams running over two MMTubes joined on loopback addresses,
 * plus tests of the audio block format. CallPair owns the tubes and an optional ReliableStreams
 * for each side. A test calls open() first, builds the streams it needs, and then uses drive() to
 * run service passes on both sides until a condition holds or five seconds pass. A side left
 * without streams is played by hand through its tube, so tests can send raw handshake words, junk
 * or file requests and watch the other side answer, free or hand over the channel. The codes seen
 * here are: 1 means done, -2 means nothing yet or would block, and -1 means failed or closed.
 */
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../net/net_test_support.h"
#include "../support/loopback_address.h"
#include "call/reliable_streams.h"
#include "core/clock.h"
#include "net/listener.h"
#include "net/mm_tube.h"
#include "net/vc_winsock.h"

namespace kavox {
namespace {

using testing_support::own_loopback_address;

constexpr ReliableKind kAudio = ReliableKind::audio;
constexpr ReliableKind kVideo = ReliableKind::video;

// A connected caller and callee tube, each with the reliable streams of one side. Either side
// may be left without streams to play a peer by hand through its tube.
struct CallPair {
    Listener listener;
    MMTube caller_tube;
    MMTube callee_tube;
    // Either pointer may stay null, and drive() skips a null side.
    std::unique_ptr<ReliableStreams> caller;
    std::unique_ptr<ReliableStreams> callee;

    // Succeeds only when the tubes connect and the callee's data listener opens, which returns 1.
    // Every test builds its streams after this succeeds.
    bool open() {
        return testing_support::connect_tubes(listener, caller_tube, callee_tube,
                                              own_loopback_address(0), own_loopback_address(1)) &&
               callee_tube.open_data_listener() == 1;
    }

    // The callee's data-listener port, which start_connect and open_raw_channel dial.
    long port() const { return callee_tube.data_listener_port(); }

    // Service passes on both sides until `done`; between passes it waits for input on any
    // data channel, briefly, since the data listener itself cannot be watched from here.
    bool drive(const std::function<bool()>& done) {
        // The five-second cap turns a stuck exchange into a false return instead of a hang.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            if (caller)
                caller->service();
            if (callee)
                callee->service();
            // The condition is checked after both service passes so it sees what that pass did.
            // done may itself send or receive.
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The list is rebuilt on each pass because channels open and close between passes. The
            // 10 ms poll timeout also bounds the wait when nothing is readable.
            std::vector<pollfd> fds;
            for (MMTube* tube : {&caller_tube, &callee_tube})
                for (int c = MMTube::kFirstDataChannel; c < MMTube::kMaxTubeChannels; ++c)
                    if (SimpleSocket* s = tube->channel_socket(c); s && s->socket())
                        fds.push_back({s->socket()->os_handle(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
        }
    }

    // Waits for each requested medium to be established on both sides. A medium passed as false is
    // not waited on.
    bool establish(bool audio, bool video) {
        caller->start_connect(port());
        return drive([&] {
            return (!audio || (caller->established(kAudio) && callee->established(kAudio))) &&
                   (!video || (caller->established(kVideo) && callee->established(kVideo)));
        });
    }

    // A data channel the caller's tube opens by hand, as a peer speaking for itself would.
    int open_raw_channel() {
        int channel = -1;
        // A -1 here fails at once. Otherwise the same call is repeated under drive until it stops
        // returning -2, and the channel counts only if its socket exists.
        if (caller_tube.connect_data_channel(port(), channel) == -1)
            return -1;
        bool up = drive([&] { return caller_tube.connect_data_channel(port(), channel) != -2; });
        return up && caller_tube.channel_socket(channel) ? channel : -1;
    }

    // The raw channel's next value; absent when the callee closed it.
    std::optional<vc> raw_value(int channel) {
        vc value;
        int r = -2;
        // r stays -2 while nothing has arrived. A 1 brings a value, and any other result means the
        // callee closed the channel.
        drive([&] { return (r = caller_tube.recv_data_value(channel, value)) != -2; });
        return r == 1 ? std::optional<vc>(value) : std::nullopt;
    }
};

class ReliableStreamsTest : public ::testing::Test {
protected:
    // Both sides get streams for the same media. Tests that need different media on each side
    // build the streams by hand.
    bool open(bool audio, bool video) {
        if (!p.open())
            return false;
        p.caller = std::make_unique<ReliableStreams>(p.caller_tube, audio, video);
        p.callee = std::make_unique<ReliableStreams>(p.callee_tube, audio, video);
        return true;
    }

    // Sends each block in order, resending after a would-block, and reads them on the other
    // side; answers what arrived.
    std::vector<std::string> carry(ReliableStreams& from, ReliableStreams& to, ReliableKind kind,
                                   const std::vector<std::string>& blocks) {
        std::vector<std::string> got;
        size_t next = 0;
        // Sending stops at the first result other than 1, and the next pass retries that same
        // block, so blocks are never reordered. The loop also ends as soon as either side falls
        // back, so a fallback shows up as a short result rather than a timeout.
        p.drive([&] {
            while (next < blocks.size() && from.send_block(kind, blocks[next]) == 1)
                ++next;
            std::string block;
            while (to.receive_block(kind, block) == 1)
                got.push_back(block);
            return got.size() >= blocks.size() || from.fell_back(kind) || to.fell_back(kind);
        });
        return got;
    }

    CallPair p;
};

TEST_F(ReliableStreamsTest, BothMediaEstablishOnBothSidesAndCarryBlocksInOrder) {
    ASSERT_TRUE(open(true, true));
    ASSERT_TRUE(p.establish(true, true));
    for (ReliableStreams* side : {p.caller.get(), p.callee.get()}) {
        EXPECT_NE(side->channel(kAudio), side->channel(kVideo));
        for (ReliableKind kind : {kAudio, kVideo}) {
            EXPECT_EQ(side->data_state(side->channel(kind)), ReliableStreams::kStream);
            EXPECT_FALSE(side->fell_back(kind));
        }
    }
    // Service passes go on while the blocks flow: they must leave the streams to the call.
    std::vector<std::string> audio = {"a0", "a1", std::string(5000, 'x'), "", "a4"};
    std::vector<std::string> video = {"v0", std::string(70000, 'y'), "v2"};
    EXPECT_EQ(carry(*p.caller, *p.callee, kAudio, audio), audio);
    EXPECT_EQ(carry(*p.caller, *p.callee, kVideo, video), video);
    EXPECT_EQ(carry(*p.callee, *p.caller, kAudio, video), video);
    EXPECT_EQ(carry(*p.callee, *p.caller, kVideo, audio), audio);
    // Once every block has been read, receive_block answers -2 because nothing is pending.
    std::string none;
    EXPECT_EQ(p.caller->receive_block(kAudio, none), -2);
    EXPECT_TRUE(p.caller->writable(kVideo));
}

TEST_F(ReliableStreamsTest, AWouldBlockResendKeepsTheOrder) {
    ASSERT_TRUE(open(false, true));
    ASSERT_TRUE(p.establish(false, true));
    // Each block is 256 KiB with its index in front, so a lost, repeated or swapped block shows up
    // in the comparison. The limit of 200 only bounds the fill.
    auto block = [](int i) {
        return std::to_string(i) + std::string(256 * 1024, char('a' + i % 26));
    };
    // Fill the stream while the callee reads nothing, until a block is left pending.
    int sent = 0;
    int r = 1;
    while (r == 1 && sent < 200) {
        r = p.caller->send_block(kVideo, block(sent));
        if (r == 1)
            ++sent;
    }
    // A -2 is a would-block: the block was not taken, and the stream is still established rather
    // than fallen back.
    ASSERT_EQ(r, -2);
    EXPECT_TRUE(p.caller->established(kVideo));

    // The pending block goes again with the same bytes, then two newer ones.
    std::vector<std::string> got;
    int total = sent + 3;
    ASSERT_TRUE(p.drive([&] {
        // sent still points at the block that got -2, so that block is offered again first, with
        // identical bytes.
        while (sent < total && p.caller->send_block(kVideo, block(sent)) == 1)
            ++sent;
        std::string in;
        while (p.callee->receive_block(kVideo, in) == 1)
            got.push_back(in);
        // Stops early if the stream falls back, so the size check below reports the failure.
        return static_cast<int>(got.size()) == total || p.caller->fell_back(kVideo);
    }));
    ASSERT_EQ(static_cast<int>(got.size()), total);
    for (int i = 0; i < total; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)], block(i)) << i;
}

// One row of the cut test: which side cuts audio, and how the other side finds out.
struct CutCase {
    const char* name;
    bool caller_cuts;
    bool other_sends; // the other side notices by sending, else by receiving
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class ReliableStreamsCutTest : public ReliableStreamsTest,
                               public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReliableStreamsCutTest, CuttingOneSideMakesTheOtherFailAndFallBack) {
    const CutCase& c = GetParam();
    ASSERT_TRUE(open(true, true));
    ASSERT_TRUE(p.establish(true, true));
    ReliableStreams& cutter = c.caller_cuts ? *p.caller : *p.callee;
    ReliableStreams& other = c.caller_cuts ? *p.callee : *p.caller;
    MMTube& cutter_tube = c.caller_cuts ? p.caller_tube : p.callee_tube;
    MMTube& other_tube = c.caller_cuts ? p.callee_tube : p.caller_tube;
    int cut_channel = cutter.channel(kAudio);
    int other_channel = other.channel(kAudio);

    // The cut takes effect at once on the cutter's side: it falls back, is no longer established,
    // its tube drops the channel's socket, and later sends return -1.
    cutter.cut(kAudio);
    EXPECT_TRUE(cutter.fell_back(kAudio));
    EXPECT_FALSE(cutter.established(kAudio));
    EXPECT_EQ(cutter_tube.channel_socket(cut_channel), nullptr);
    EXPECT_EQ(cutter.send_block(kAudio, "late"), -1);

    int last = 0;
    // The other side learns of the cut only by using the stream. Once a send or receive returns
    // -1, it has also fallen back and freed its channel.
    ASSERT_TRUE(p.drive([&] {
        std::string in;
        last = c.other_sends ? other.send_block(kAudio, "after the cut")
                             : other.receive_block(kAudio, in);
        return last == -1;
    }));
    EXPECT_TRUE(other.fell_back(kAudio));
    EXPECT_FALSE(other.established(kAudio));
    EXPECT_EQ(other.channel(kAudio), -1);
    EXPECT_EQ(other_tube.channel_socket(other_channel), nullptr);

    // Video is untouched by the audio cut.
    std::vector<std::string> video = {"still", "here"};
    EXPECT_EQ(carry(other, cutter, kVideo, video), video);
}

INSTANTIATE_TEST_SUITE_P(BothSidesBothWays, ReliableStreamsCutTest,
                         ::testing::Values(CutCase{"CalleeCutsCallerSends", false, true},
                                           CutCase{"CalleeCutsCallerReceives", false, false},
                                           CutCase{"CallerCutsCalleeSends", true, true},
                                           CutCase{"CallerCutsCalleeReceives", true, false}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             // Each case's name becomes the instantiation's suffix, so names must
                             // stay unique and valid as identifiers.
                             return info.param.name;
                         });

TEST_F(ReliableStreamsTest, WithoutAPeerPortNothingStarts) {
    ASSERT_TRUE(open(true, true));
    // Ports 0 and -1 count as no peer port. start_connect then opens no channel in the tube, and
    // neither medium falls back.
    for (long port : {0L, -1L}) {
        p.caller->start_connect(port);
        p.caller->service();
        for (ReliableKind kind : {kAudio, kVideo}) {
            EXPECT_EQ(p.caller->channel(kind), -1) << port;
            EXPECT_FALSE(p.caller->established(kind)) << port;
            EXPECT_FALSE(p.caller->fell_back(kind)) << port;
        }
        EXPECT_EQ(p.caller_tube.channel_socket(MMTube::kFirstDataChannel), nullptr) << port;
    }
    // The media are still free to start once a port is known.
    ASSERT_TRUE(p.establish(true, true));
}

TEST_F(ReliableStreamsTest, OnlyTheMatchedMediumGetsAChannel) {
    ASSERT_TRUE(open(true, false));
    // With video off on both sides, only one data channel is used: audio takes the first, and the
    // next one stays empty on both tubes.
    ASSERT_TRUE(p.establish(true, false));
    for (ReliableStreams* side : {p.caller.get(), p.callee.get()}) {
        EXPECT_EQ(side->channel(kVideo), -1);
        EXPECT_FALSE(side->established(kVideo));
        EXPECT_FALSE(side->fell_back(kVideo));
    }
    EXPECT_NE(p.caller_tube.channel_socket(MMTube::kFirstDataChannel), nullptr);
    EXPECT_EQ(p.caller_tube.channel_socket(MMTube::kFirstDataChannel + 1), nullptr);
    EXPECT_EQ(p.callee_tube.channel_socket(MMTube::kFirstDataChannel + 1), nullptr);
}

TEST_F(ReliableStreamsTest, ARequestForAMediumTheCalleeDoesNotUseIsFreed) {
    ASSERT_TRUE(p.open());
    p.caller = std::make_unique<ReliableStreams>(p.caller_tube, true, true);
    // The callee does not use video, so the caller's video request fails. The caller falls back on
    // video, while the callee's video stays untouched and has no channel.
    p.callee = std::make_unique<ReliableStreams>(p.callee_tube, true, false);
    p.caller->start_connect(p.port());
    ASSERT_TRUE(p.drive([&] {
        return p.caller->established(kAudio) && p.callee->established(kAudio) &&
               p.caller->fell_back(kVideo);
    }));
    EXPECT_EQ(p.callee->channel(kVideo), -1);
    EXPECT_FALSE(p.callee->fell_back(kVideo));
}

TEST_F(ReliableStreamsTest, ValuesOtherThanAHandshakeWordOnAFreshChannelAreIgnored) {
    ASSERT_TRUE(p.open());
    p.callee = std::make_unique<ReliableStreams>(p.callee_tube, true, true);
    // The caller has no streams here, so the test speaks on a raw channel itself.
    int raw = p.open_raw_channel();
    ASSERT_GE(raw, 0);
    // Each junk value below must leave the fresh channel open and unclaimed. The set covers
    // non-strings, a list and a map holding the audio word, unknown words, answers sent as
    // requests, and audio followed by a NUL.
    vc list = vc::make_vector();
    list.append(vc("audio"));
    vc map = vc::make_map();
    map.add_kv(vc("audio"), vc(1));
    // The answers are out of place too: this side asked for nothing on that channel.
    for (const vc& junk : {vc(7), vc(2.5), vc(), list, map, vc("hello"), vc("audio ok"),
                           vc("video ok"), vc(std::string_view("audio\0", 6))})
        ASSERT_EQ(p.caller_tube.send_data_value(raw, junk), 1);
    // Only this exact word claims the channel, here for video.
    ASSERT_EQ(p.caller_tube.send_data_value(raw, vc("video")), 1);

    // Still open after all of it: the request that follows is answered.
    std::optional<vc> answer = p.raw_value(raw);
    ASSERT_TRUE(answer);
    // The answer is the medium's word plus " ok". No junk value claimed audio, so audio is neither
    // established nor fallen back.
    EXPECT_EQ(answer->peek_text(), "video ok");
    EXPECT_FALSE(p.callee->established(kAudio));
    EXPECT_FALSE(p.callee->fell_back(kAudio));
    ASSERT_TRUE(p.drive([&] { return p.callee->established(kVideo); }));
    // After the handshake the raw channel is the callee's video stream, so a plain block arrives
    // through receive_block.
    ASSERT_EQ(p.caller_tube.send_data_block(raw, "frame"), 1);
    std::string in;
    ASSERT_TRUE(p.drive([&] { return p.callee->receive_block(kVideo, in) == 1; }));
    EXPECT_EQ(in, "frame");
}

TEST_F(ReliableStreamsTest, AFileRequestHandsTheChannelOverOrFreesIt) {
    ASSERT_TRUE(p.open());
    p.callee = std::make_unique<ReliableStreams>(p.callee_tube, false, false);
    vc request = vc::make_vector();
    request.append(vc("zfile"));
    request.append(vc::make_vector());
    int taken_channel = -1;
    // The handler gets the channel and the request value. Its return value decides whether the
    // channel is taken.
    p.callee->set_request_handler([&](int channel, const vc& r) {
        taken_channel = channel;
        return checked_elem(r, 0) && checked_elem(r, 1);
    });
    int raw = p.open_raw_channel();
    ASSERT_GE(raw, 0);
    ASSERT_EQ(p.caller_tube.send_data_value(raw, request), 1);
    ASSERT_TRUE(p.drive([&] { return taken_channel >= 0; }));
    // The transfer owns the connection now: out of the table, still open in the tube.
    EXPECT_EQ(p.callee->data_state(taken_channel), ReliableStreams::kIdle);
    EXPECT_NE(p.callee_tube.channel_socket(taken_channel), nullptr);

    // Nobody takes a request when no handler is installed: the channel is freed.
    p.callee->set_request_handler(nullptr);
    int second = p.open_raw_channel();
    ASSERT_GE(second, 0);
    ASSERT_EQ(p.caller_tube.send_data_value(second, request), 1);
    EXPECT_FALSE(p.raw_value(second));
}

TEST_F(ReliableStreamsTest, ASecondRequestKeepsTheFirstStreamAndFreesTheNewChannel) {
    ASSERT_TRUE(open(true, false));
    ASSERT_TRUE(p.establish(true, false));
    int first = p.callee->channel(kAudio);
    int raw = p.open_raw_channel();
    ASSERT_GE(raw, 0);
    ASSERT_EQ(p.caller_tube.send_data_value(raw, vc("audio")), 1);
    EXPECT_FALSE(p.raw_value(raw)); // closed without an answer
    // The established stream keeps its original channel and still carries blocks.
    EXPECT_EQ(p.callee->channel(kAudio), first);
    std::vector<std::string> audio = {"one", "two"};
    EXPECT_EQ(carry(*p.caller, *p.callee, kAudio, audio), audio);
}

TEST_F(ReliableStreamsTest, DataChannelsBeyondTheLimitAreFreedOnArrival) {
    ASSERT_TRUE(p.open());
    p.callee = std::make_unique<ReliableStreams>(p.callee_tube, true, true);
    std::vector<int> raw;
    // This opens two more raw channels than the limit. open_raw_channel succeeding only shows that
    // the caller's side connected.
    for (int i = 0; i < ReliableStreams::kMaxDataChannels + 2; ++i) {
        raw.push_back(p.open_raw_channel());
        ASSERT_GE(raw.back(), 0);
    }
    auto held = [&] {
        int n = 0;
        for (int c = 0; c < MMTube::kMaxTubeChannels; ++c)
            n += p.callee->data_state(c) == ReliableStreams::kOpen ? 1 : 0;
        return n;
    };
    // The connections over the limit are closed as they arrive; the others stay open.
    auto closed = [&] {
        int n = 0;
        for (int c : raw) {
            std::string in;
            // A -1 from recv_data_block is read as the callee having closed that connection.
            n += p.caller_tube.recv_data_block(c, in) == -1 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(p.drive([&] { return closed() == 2; }));
    // Exactly the limit stay in kOpen, and no further connection waits in the callee's tube.
    EXPECT_EQ(held(), ReliableStreams::kMaxDataChannels);
    EXPECT_FALSE(p.callee_tube.has_incoming_data());
    // Checked again after the drive to confirm that the count of closed connections stays at two.
    EXPECT_EQ(closed(), 2);
}

TEST_F(ReliableStreamsTest, AChannelThatAsksForNothingIsClosedAtTheDeadline) {
    // The manual clock is installed through ScopedClock, so time moves only through advance, and
    // every drive pass sees the same instant.
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    ASSERT_TRUE(p.open());
    p.callee = std::make_unique<ReliableStreams>(p.callee_tube, true, true);
    int silent = p.open_raw_channel();
    ASSERT_GE(silent, 0);
    auto open_on_callee = [&] {
        int n = 0;
        for (int c = 0; c < MMTube::kMaxTubeChannels; ++c)
            n += p.callee->data_state(c) == ReliableStreams::kOpen ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(p.drive([&] { return open_on_callee() == 1; }));
    // The silent channel arrived while the clock read 1000. One millisecond short of
    // kIdentifyDeadlineMs it survives a service pass, and at exactly the deadline the next pass
    // closes it.
    clock.advance(kIdentifyDeadlineMs - 1);
    p.callee->service();
    EXPECT_EQ(open_on_callee(), 1);
    clock.advance(1);
    p.callee->service();
    EXPECT_EQ(open_on_callee(), 0);
    EXPECT_FALSE(p.raw_value(silent)); // closed by the callee
}

struct UnpackCase {
    const char* name;
    std::string block;
    std::optional<AudioBlock> expected;
};

// Four bytes, lowest byte first, the layout of the block trailer.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

TEST(AudioBlock, UnpacksOnlyWellFormedBlocks) {
    // A block is the coded bytes, then the frame time, then the coder, each of the last two a
    // 4-byte little-endian word. Fewer than 8 bytes cannot hold the trailer and fail. Coders 0
    // through 3 are accepted, while 4 and 0xffffffff fail. The coded part may be empty or contain
    // NUL bytes.
    const UnpackCase cases[] = {
        {"empty", "", std::nullopt},
        {"shorter than the trailer", std::string(7, '\0'), std::nullopt},
        {"coder 4", "abc" + le32(5) + le32(4), std::nullopt},
        {"coder 3 (opus)", "abc" + le32(5) + le32(3), AudioBlock{"abc", 5, 3}},
        {"coder -1", "abc" + le32(5) + le32(0xffffffffu), std::nullopt},
        {"trailer only", le32(0x01020304) + le32(2), AudioBlock{"", 0x01020304, 2}},
        {"coder 0", "c" + le32(0) + le32(0), AudioBlock{"c", 0, 0}},
        {"coded bytes", std::string("gsm\0frame", 9) + le32(0xfffffffeu) + le32(1),
         AudioBlock{std::string("gsm\0frame", 9), 0xfffffffeu, 1}},
    };
    for (const UnpackCase& c : cases) {
        std::optional<AudioBlock> got = unpack_audio_block(c.block);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->coded, c.expected->coded) << c.name;
        EXPECT_EQ(got->frame_time, c.expected->frame_time) << c.name;
        EXPECT_EQ(got->coder, c.expected->coder) << c.name;
    }
}

TEST(AudioBlock, PackingIsTheCodedBytesThenTimeAndCoderLittleEndian) {
    std::string coded("lpc\0\xff", 5);
    // Packing and unpacking are inverses: the coded bytes, NUL and 0xff included, come back
    // unchanged.
    std::string block = pack_audio_block(coded, 0x11223344, 2);
    EXPECT_EQ(block, coded + le32(0x11223344) + le32(2));
    std::optional<AudioBlock> back = unpack_audio_block(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->coded, coded);
    EXPECT_EQ(back->frame_time, 0x11223344u);
    EXPECT_EQ(back->coder, 2);
}

} // namespace
} // namespace kavox
