/*
 * Tests for CallMedia with a caller and a callee MMTube joined over loopback, using fakes for the
 * video sender and decoder and the audio sender and receiver. Each test installs fakes into a
 * CallMedia's slots with install(), starts that end, then offers frames or captures buffers and
 * runs service passes until the peer's fake has recorded enough. drive() alternates passes on both
 * ends with short polls on the tubes' sockets under a five-second real-time limit. The manual
 * clock stays still during drive(), so tests move it and call tick() or reset_budget() themselves
 * to open a channel's budget.
 */
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../net/net_test_support.h"
#include "../support/loopback_address.h"
#include "call/call_media.h"
#include "call/reliable_streams.h"
#include "call/statistics.h"
#include "core/clock.h"
#include "media/broadcast_q.h"
#include "net/listener.h"
#include "net/mm_tube.h"

namespace kavox {
namespace {

using testing_support::own_loopback_address;

// Copies bytes into a string, so packets compare directly with what the fakes record as strings.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Hands out frames the test makes; records the reference requests.
class FakeVideoSender : public VideoSender {
public:
    // CallMedia reads the newest frame from here; the fake keeps only one, so an unsent frame is
    // replaced by the next offer.
    std::shared_ptr<const CodedFrame> latest() const override { return latest_; }
    // Counted so tests can check that each skipped oversize frame asks for exactly one reference.
    void request_reference() override { ++references_requested; }
    void loss_report(long) override {}
    bool high_loss() const override { return false; }

    // Makes a frame of `bytes` bytes the newest; answers its packet.
    std::string offer(size_t bytes) {
        auto frame = std::make_shared<CodedFrame>();
        // Pre-increment makes the first frame number 1, which is why two sent frames leave
        // last_sent at 2.
        frame->sequence = ++sequence_;
        frame->time_ms = ms_now();
        // Bytes depend on the sequence, so two frames of the same size still differ: sequence 1
        // starts 31, 32, …, sequence 2 starts 62, 63, ….
        for (size_t i = 0; i < bytes; ++i)
            frame->packet.push_back(static_cast<std::uint8_t>(sequence_ * 31 + i));
        // Replacing the shared pointer supersedes any frame not yet sent, as the paused test
        // relies on.
        latest_ = frame;
        return text_of(frame->packet);
    }

    // Public so tests read it straight after a service pass.
    int references_requested = 0;

private:
    int64_t sequence_ = 0;
    std::shared_ptr<const CodedFrame> latest_;
};

// Records each packet; the picture is never filled, and the picture count is just the number of
// packets.
class FakeVideoDecoder : public VideoDecoder {
public:
    // Always succeeds, so every packet that reaches the decoder is recorded.
    bool decode(std::string_view packet) override {
        packets.emplace_back(packet);
        return true;
    }
    int pictures() const override { return static_cast<int>(packets.size()); }
    const ImagePlane& picture() const override { return picture_; }

    // Kept in arrival order; tests compare the whole vector, catching duplicates and reordering as
    // well as loss.
    std::vector<std::string> packets;

private:
    ImagePlane picture_;
};

// "Codes" a buffer by cutting and scrambling it, so what goes out differs from what came in.
AudioBytes fake_code(const AudioBytes& pcm) {
    // Keeps at most the first 33 bytes and XORs each with 0x5a, so a byte 0x07 goes out as 0x5d.
    AudioBytes coded(pcm.begin(), pcm.begin() + std::min<size_t>(pcm.size(), 33));
    for (std::uint8_t& b : coded)
        b ^= 0x5a;
    return coded;
}

// A full-size PCM buffer whose bytes count up from sequence * 7 modulo 256; sequence 100 starts at
// 188.
AudioBytes captured_buffer(int64_t sequence) {
    AudioBytes pcm(kAudioBufferBytes);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::uint8_t>(sequence * 7 + i);
    return pcm;
}

// The payload the fake encoder makes from that sequence's buffer, i.e. what should appear on the
// wire or at the receiver.
std::string coded_buffer(int64_t sequence) {
    return text_of(fake_code(captured_buffer(sequence)));
}

// Owns the BroadcastQ that CallMedia drains through queue(); encoding always succeeds and loss
// reports are kept.
class FakeAudioSender : public AudioSender {
public:
    explicit FakeAudioSender(AudioCodec codec) : codec_(codec) {}
    BroadcastQ& queue() override { return queue_; }
    AudioCodec codec() const override { return codec_; }
    // Offers only the codec it was built with.
    std::vector<int> available_coders() const override { return {static_cast<int>(codec_)}; }
    bool encode(const AudioBytes& pcm, AudioBytes& coded) override {
        coded = fake_code(pcm);
        return true;
    }
    void loss_report(long percent) override { losses.push_back(percent); }

    // Every loss percentage CallMedia reported, in order.
    std::vector<long> losses;

    // A buffer from the audio source, numbered by its frame counter.
    void capture(int64_t sequence) { queue_.append(captured_buffer(sequence), 0, sequence, 0); }

private:
    AudioCodec codec_;
    BroadcastQ queue_;
};

// One call to receive(), as the receiving fake records it.
struct Heard {
    std::string coded;
    int64_t sequence;
    AudioCodec coder;
};

// Records every receive() call; buffers played is simply the number recorded, and nothing is ever
// concealed.
class FakeAudioReceiver : public AudioReceiver {
public:
    void receive(std::string_view coded, int64_t sequence, AudioCodec coder) override {
        heard.push_back({std::string(coded), sequence, coder});
    }
    void poll() override {}
    int64_t buffers_played() const override { return static_cast<int64_t>(heard.size()); }
    int64_t buffers_concealed() const override { return 0; }
    std::vector<int> available_decoders() const override { return {0, 1, 2}; }

    std::vector<Heard> heard;
};

// Makes a Fake, hands its ownership to the slot and returns a reference; moving the unique_ptr
// does not move the object, so the reference holds while the slot keeps it.
template <class Fake, class Slot, class... Args> Fake& install(Slot& slot, Args&&... args) {
    auto fake = std::make_unique<Fake>(std::forward<Args>(args)...);
    Fake& ref = *fake;
    slot = std::move(fake);
    return ref;
}

// A frame read off a tube by hand.
struct Datagram {
    std::string payload;
    // Tests expect the coder number times 8 on a first sending and one more on a repeat.
    std::uint8_t channel_byte;
    // Carries the frame time, counted from the first buffer the sender sent.
    uint32_t user_value;
};

// Takes every frame waiting on tube channel 3.
void read_audio_channel(MMTube& tube, std::vector<Datagram>& out) {
    // Reused for each frame; push_back stores a copy, so entries stay separate.
    Datagram d;
    uint32_t trailer = 0;
    // get_mm answers 1 for each frame read; any other result ends the loop, leaving later frames
    // for a later call.
    while (tube.get_mm(3, d.payload, d.channel_byte, d.user_value, 4, trailer) == 1)
        out.push_back(d);
}

// A caller and a callee tube connected over loopback, with a CallMedia on each end. The clock
// is moved by hand; it is installed before the tubes so their budgets drain by it.
class CallMediaTest : public ::testing::Test {
protected:
    // A failed connection stops the test here rather than in a later step.
    void SetUp() override { ASSERT_TRUE(open_tubes()); }

    // Connects the two tubes from two different loopback addresses, then opens the callee's data
    // listener that establish_reliable() points the caller at.
    bool open_tubes() {
        return testing_support::connect_tubes(listener_, caller_tube_, callee_tube_,
                                              own_loopback_address(0), own_loopback_address(1)) &&
               callee_tube_.open_data_listener() == 1;
    }

    // At 1000 kbps channel 0 runs at 1,000,000 bit/s, as the video test checks; peer_v2 tells an
    // end whether its peer is the newer kind.
    static MediaParams params(bool peer_v2 = true) {
        MediaParams p;
        p.peer_v2 = peer_v2;
        p.bandwidth_kbps = 1000;
        p.datagram_bytes = 512;
        return p;
    }

    // Both sides make passes (an end not started does nothing) until `done`; between passes
    // it waits briefly for input on any socket of either tube.
    bool drive(const std::function<bool()>& done) {
        // Real time, not the manual clock, which drive() never moves.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            // false here; the paused test passes true to show the sender's paused state.
            caller_.service(false);
            callee_.service(false);
            // Checked after both passes, so a frame sent and received in one round counts at once.
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Rebuilt each round because sockets may appear as the ends start or streams open.
            std::vector<pollfd> fds;
            for (MMTube* tube : {&caller_tube_, &callee_tube_}) {
                if (tube->media() && tube->media()->socket())
                    fds.push_back({tube->media()->socket()->os_handle(), POLLIN, 0});
                for (int c = 2; c < MMTube::kMaxTubeChannels; ++c)
                    if (SimpleSocket* s = tube->channel_socket(c); s && s->socket())
                        fds.push_back({s->socket()->os_handle(), POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 10);
        }
    }

    // Lets the caller's channel 0 budget drain, as the channel tick does between frames.
    void drain_budget() {
        // Ten milliseconds at 1,000,000 bit/s drains 10,000 bits, more than a 100- or 300-byte
        // frame of the video tests charges.
        clock_.advance(10);
        caller_tube_.tick();
    }

    // Waits (at most 5 s) for a datagram on `channel`.
    static bool readable(SimpleSocket* channel) {
        // A missing channel or socket answers false at once instead of polling nothing.
        if (!channel || !channel->socket())
            return false;
        pollfd fd{channel->socket()->os_handle(), POLLIN, 0};
        // poll returns the count of ready descriptors, so 1 means the datagram arrived within 5 s.
        return ::poll(&fd, 1, 5000) == 1;
    }

    bool frames_decoded(const FakeVideoDecoder& decoder, size_t count) {
        return drive([&] { return decoder.packets.size() >= count; });
    }
    // Each pass finds channel 3's budget spent, as 80 ms after the last buffer.
    bool buffers_heard(const FakeAudioReceiver& receiver, size_t count) {
        // reset_budget runs on every pass, so a buffer blocked by the budget goes out on the next
        // round.
        return drive([&] {
            caller_tube_.reset_budget(3);
            return receiver.heard.size() >= count;
        });
    }
    // Reads the callee's channel 3 by hand (the callee's media are not started) until
    // `count` frames have come in all.
    bool audio_datagrams(std::vector<Datagram>& got, size_t count) {
        return drive([&] {
            caller_tube_.reset_budget(3);
            // Reads by hand inside drive() so the caller keeps getting passes while frames arrive.
            read_audio_channel(callee_tube_, got);
            return got.size() >= count;
        });
    }

    // Caller with reliable audio and video towards the callee's data listener.
    bool establish_reliable() {
        // Only the caller is outgoing and told the callee's data port; both ends ask for reliable
        // audio and video.
        MediaParams caller = params();
        caller.reliable_audio = caller.reliable_video = true;
        caller.outgoing = true;
        caller.peer_data_port = callee_tube_.data_listener_port();
        MediaParams callee = params();
        callee.reliable_audio = callee.reliable_video = true;
        caller_.start(caller_tube_, caller);
        callee_.start(callee_tube_, callee);
        // Waits until both ends report both streams in use, so tests start with the streams ready.
        return drive([&] {
            return caller_.reliable_video_in_use() && caller_.reliable_audio_in_use() &&
                   callee_.reliable_video_in_use() && callee_.reliable_audio_in_use();
        });
    }

    // Starts at 50000; the ScopedClock installs it for the fixture's life, and declaring both
    // before the tubes builds them first and destroys them last.
    ManualClock clock_{50000};
    ScopedClock scoped_{clock_};
    // Accepts the callee's side of the loopback connection in connect_tubes().
    Listener listener_;
    MMTube caller_tube_;
    MMTube callee_tube_;
    // After the tubes: the media let go of their data channels first.
    CallMedia caller_;
    CallMedia callee_;
};

// Runs the video test once with each peer_v2 setting.
class CallMediaVideoTest : public CallMediaTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallMediaVideoTest, EachFrameReachesThePeerDecoderOnce) {
    auto& sender = install<FakeVideoSender>(caller_.video_sender);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    caller_.start(caller_tube_, params(GetParam()));
    callee_.start(callee_tube_, params(GetParam()));
    // 1000 kbps becomes 1,000,000 bit/s on channel 0.
    EXPECT_EQ(caller_tube_.rate(0), 1000 * 1000);

    std::string first = sender.offer(100);
    ASSERT_TRUE(frames_decoded(decoder, 1));
    // Without this the second frame would find channel 0's budget still owed.
    drain_budget();
    // A second frame behind it shows the first one went only once.
    std::string second = sender.offer(300);
    ASSERT_TRUE(frames_decoded(decoder, 2));
    EXPECT_EQ(decoder.packets, (std::vector<std::string>{first, second}));
    EXPECT_EQ(caller_.frames_sent(), 2);
    // last_sent is the fake's sequence of the last frame sent, 2 here.
    EXPECT_EQ(sender.state().last_sent, 2);
    EXPECT_EQ(caller_.skipped_frames(), 0);
    EXPECT_EQ(caller_.take_notice(), "");
}

INSTANTIATE_TEST_SUITE_P(PeerVersions, CallMediaVideoTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two runs by the peer_v2 setting.
                             return info.param ? std::string("NewPeer") : std::string("OlderPeer");
                         });

// Frames of payload_limit + 1 bytes or more are skipped; a frame of exactly the limit goes.
TEST_F(CallMediaTest, AFrameLargerThanTheDatagramSizeIsSkippedForAReference) {
    auto& sender = install<FakeVideoSender>(caller_.video_sender);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    caller_.start(caller_tube_, params());
    callee_.start(callee_tube_, params());
    ASSERT_NE(caller_tube_.media(), nullptr);
    // The limit comes from the tube's media endpoint after start(), hence the check that it
    // exists.
    auto limit = static_cast<size_t>(caller_tube_.media()->payload_limit());
    // Keeps the later 10-byte frame and the limit + 200 frame meaningful.
    ASSERT_GT(limit, 100u);

    sender.offer(limit + 1);
    // One pass is enough: the skip is decided before anything reaches the network.
    caller_.service(false);
    EXPECT_EQ(caller_.oversize_frames(), 1);
    EXPECT_EQ(sender.references_requested, 1);
    // Taken as sent, so a source waiting for this call is not held back.
    EXPECT_EQ(sender.state().last_sent, 1);
    std::string notice = caller_.take_notice();
    EXPECT_NE(notice.find(std::to_string(limit + 1) + " bytes"), std::string::npos) << notice;
    // The notice is taken once; a second take finds it empty.
    EXPECT_EQ(caller_.take_notice(), "");

    sender.offer(limit + 200);
    caller_.service(false);
    EXPECT_EQ(caller_.oversize_frames(), 2);
    EXPECT_EQ(sender.references_requested, 2);
    // A second oversize frame is counted and asks for a reference but raises no new notice.
    EXPECT_EQ(caller_.take_notice(), "");

    // Exactly at the limit: the boundary case that must still go.
    std::string fits = sender.offer(limit);
    ASSERT_TRUE(frames_decoded(decoder, 1));
    drain_budget();
    std::string next = sender.offer(10);
    ASSERT_TRUE(frames_decoded(decoder, 2));
    EXPECT_EQ(decoder.packets, (std::vector<std::string>{fits, next}));
    EXPECT_EQ(caller_.frames_sent(), 2);
    // Frames that fit ask for no reference, so the count stays at 2.
    EXPECT_EQ(sender.references_requested, 2);
}

TEST_F(CallMediaTest, APausedCallSendsNoFrames) {
    auto& sender = install<FakeVideoSender>(caller_.video_sender);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    caller_.start(caller_tube_, params());
    callee_.start(callee_tube_, params());

    sender.offer(50);
    // Three paused passes, after which the sender's state shows paused.
    for (int i = 0; i < 3; ++i)
        caller_.service(true);
    EXPECT_TRUE(sender.state().paused);
    std::string after_pause = sender.offer(60);
    caller_.service(true);
    // Frames held back by a pause count neither as sent nor as skipped.
    EXPECT_EQ(caller_.frames_sent(), 0);
    EXPECT_EQ(caller_.skipped_frames(), 0);
    EXPECT_EQ(sender.state().last_sent, 0);

    // The first unpaused pass sends the newest frame; the 50-byte frame was replaced and never
    // arrives.
    ASSERT_TRUE(frames_decoded(decoder, 1));
    EXPECT_FALSE(sender.state().paused);
    drain_budget();
    std::string next = sender.offer(70);
    ASSERT_TRUE(frames_decoded(decoder, 2));
    EXPECT_EQ(decoder.packets, (std::vector<std::string>{after_pause, next}));
}

TEST_F(CallMediaTest, FramesGoOnlyWhenTheChannelBudgetAllows) {
    auto& sender = install<FakeVideoSender>(caller_.video_sender);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    MediaParams slow = params();
    // 1 kbps is 1000 bit/s, one bit drained each millisecond.
    slow.bandwidth_kbps = 1;
    caller_.start(caller_tube_, slow);
    callee_.start(callee_tube_, params());
    ASSERT_EQ(caller_tube_.rate(0), 1000);

    std::string first = sender.offer(60);
    ASSERT_TRUE(frames_decoded(decoder, 1));
    caller_tube_.tick();
    // Read after tick() so it is what remains owed for the first frame.
    int64_t owed = caller_tube_.budget(0); // bits, drained at one per millisecond
    ASSERT_GT(owed, 1);

    std::string second = sender.offer(60);
    // The second frame finds the budget owed, so can_send is false.
    caller_.service(false);
    EXPECT_FALSE(sender.state().can_send);
    // One millisecond short: one bit still owed, so the frame waits.
    clock_.advance(static_cast<uint32_t>(owed - 1));
    caller_tube_.tick();
    caller_.service(false);
    EXPECT_EQ(caller_.frames_sent(), 1);
    // The two passes that found the budget owed each count a skip.
    EXPECT_EQ(caller_.skipped_frames(), 2);

    clock_.advance(1);
    caller_tube_.tick();
    // The last millisecond clears the budget and this pass sends the frame.
    caller_.service(false);
    EXPECT_EQ(caller_.frames_sent(), 2);
    ASSERT_TRUE(frames_decoded(decoder, 2));
    EXPECT_EQ(decoder.packets, (std::vector<std::string>{first, second}));
}

class CallMediaAudioTest : public CallMediaTest,
                           public ::testing::WithParamInterface<AudioCodec> {};

TEST_P(CallMediaAudioTest, CodedBuffersGoOnChannelThreeWithTheCoderAndFrameTime) {
    AudioCodec codec = GetParam();
    // The codec as its one-byte coder number, compared against the channel byte.
    auto coder = static_cast<std::uint8_t>(codec);
    auto& sender = install<FakeAudioSender>(caller_.audio_sender, codec);
    // A receiving caller makes no repeats.
    install<FakeAudioReceiver>(caller_.audio_receiver);
    caller_.start(caller_tube_, params());
    // Raw buffers need more than the usual 14000 bit/s: a 1280-byte datagram every 80 ms,
    // charged with its 4-byte user value and 8 bits of header estimate.
    EXPECT_EQ(caller_tube_.rate(3), codec == AudioCodec::raw_8khz ? (1284 * 8 + 8) * 1000 / 80
                                                                  : CallMedia::kAudioRateBits);

    // The source's counter runs on for buffers that were not sent.
    for (int64_t sequence : {100, 101, 105})
        sender.capture(sequence);
    // The callee is not started yet, so its channel 3 is read by hand.
    std::vector<Datagram> raw;
    ASSERT_TRUE(audio_datagrams(raw, 3));
    ASSERT_EQ(raw.size(), 3u);
    // Sequences 100, 101 and 105 less the first sent, 100.
    const uint32_t times[] = {0, 1, 5};
    for (size_t i = 0; i < raw.size(); ++i) {
        // For raw_8khz the coder number is 2, giving 16, as the repeat test spells out.
        EXPECT_EQ(raw[i].channel_byte, coder * 8) << i;
        EXPECT_EQ(raw[i].user_value, times[i]) << i;
        EXPECT_EQ(raw[i].payload, coded_buffer(100 + times[i])) << i;
    }

    // Through the peer's media: the frame time stays relative to the first buffer sent.
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    // Started only now, after three buffers already went, to show frame times keep counting from
    // 100.
    callee_.start(callee_tube_, params());
    sender.capture(106);
    sender.capture(108);
    ASSERT_TRUE(buffers_heard(receiver, 2));
    ASSERT_EQ(receiver.heard.size(), 2u);
    EXPECT_EQ(receiver.heard[0].coded, coded_buffer(106));
    // 106 less 100, not 0: time counts from the first buffer ever sent, not the first this peer
    // heard.
    EXPECT_EQ(receiver.heard[0].sequence, 6);
    EXPECT_EQ(receiver.heard[1].coded, coded_buffer(108));
    EXPECT_EQ(receiver.heard[1].sequence, 8);
    for (const Heard& h : receiver.heard)
        EXPECT_EQ(h.coder, codec);
}

INSTANTIATE_TEST_SUITE_P(EveryCoder, CallMediaAudioTest,
                         ::testing::Values(AudioCodec::lpc4800, AudioCodec::ms_gsm610,
                                           AudioCodec::raw_8khz),
                         [](const ::testing::TestParamInfo<AudioCodec>& info) {
                             // Names each run after its coder.
                             return std::string(info.param == AudioCodec::lpc4800     ? "Lpc"
                                                : info.param == AudioCodec::ms_gsm610 ? "Gsm"
                                                                                      : "Raw");
                         });

TEST_F(CallMediaTest, AReceiverOfAnOlderPeerLeavesChannelThreeAlone) {
    auto& sender = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::ms_gsm610);
    install<FakeAudioReceiver>(caller_.audio_receiver);
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    // The caller is told its peer is new, the callee that its peer is older.
    caller_.start(caller_tube_, params(true));
    callee_.start(callee_tube_, params(false));

    sender.capture(1);
    sender.capture(2);
    // Two passes with the budget reset between, so both buffers go out.
    caller_.service(false);
    caller_tube_.reset_budget(3);
    caller_.service(false);
    // Proves the datagrams reached the callee's socket before its passes run.
    ASSERT_TRUE(readable(callee_tube_.channel_socket(3)));
    for (int i = 0; i < 3; ++i)
        callee_.service(false);
    EXPECT_TRUE(receiver.heard.empty());
    // Still waiting there: the passes did not take them.
    std::vector<Datagram> waiting;
    read_audio_channel(callee_tube_, waiting);
    // Both datagrams are still unread, so the older-peer receiver did not drain the channel.
    EXPECT_EQ(waiting.size(), 2u);
}

TEST_F(CallMediaTest, AudioWaitsForChannelThreesBudgetAndNothingIsLostSilently) {
    auto& sender = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::ms_gsm610);
    install<FakeAudioReceiver>(caller_.audio_receiver);
    caller_.start(caller_tube_, params());
    // A bit a millisecond, so the budget gap after a buffer can be timed exactly.
    caller_tube_.set_rate(3, 1000); // a bit a millisecond

    for (int64_t sequence : {1, 2, 3})
        sender.capture(sequence);
    caller_.service(false);
    caller_.service(false);
    // The first pass sends one buffer, then the owed budget holds the other two.
    EXPECT_EQ(sender.queue().count(), 2u);
    int64_t owed = caller_tube_.budget(3);
    ASSERT_GT(owed, 1);
    // Moves the clock, lets the tube drain the budget and makes one pass, answering what remains
    // queued.
    auto after = [&](int64_t ms) {
        clock_.advance(static_cast<uint32_t>(ms));
        caller_tube_.tick();
        caller_.service(false);
        return sender.queue().count();
    };
    // One millisecond short leaves the budget owed and both buffers queued.
    EXPECT_EQ(after(owed - 1), 2u);
    EXPECT_EQ(after(1), 1u);
    // Another full budget gap lets the third go.
    EXPECT_EQ(after(owed), 0u);
    std::vector<Datagram> raw;
    // No budget reset here: the queue is already empty.
    ASSERT_TRUE(drive([&] {
        read_audio_channel(callee_tube_, raw);
        return raw.size() >= 3;
    }));
    ASSERT_EQ(raw.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Frame times 0, 1, 2 count from sequence 1.
        EXPECT_EQ(raw[i].user_value, i);
        EXPECT_EQ(raw[i].payload, coded_buffer(1 + i));
    }
    EXPECT_EQ(caller_.audio_lost(), 0);
    EXPECT_EQ(caller_.take_notice(), "");

    // More than two seconds waiting: the oldest are given up, counted and reported once.
    for (int64_t sequence = 10; sequence < 13 + int64_t(CallMedia::kMaxQueuedAudio); ++sequence)
        sender.capture(sequence);
    // One pass finds kMaxQueuedAudio + 3 buffers and gives up the three oldest.
    caller_.service(false);
    EXPECT_EQ(caller_.audio_lost(), 3);
    EXPECT_EQ(sender.queue().count(), CallMedia::kMaxQueuedAudio);
    EXPECT_NE(caller_.take_notice().find("audio not sent"), std::string::npos);
}

TEST_F(CallMediaTest, WithoutAudioReceiversEveryBufferIsRepeatedOnceAfterTheRepeatTime) {
    auto& sender = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::raw_8khz);
    caller_.start(caller_tube_, params());
    // Raw has coder 2; the first sending carries 2 * 8 and the repeat 2 * 8 + 1.
    const std::uint8_t first_sending = 2 * 8, repeat = 2 * 8 + 1;

    for (int64_t sequence : {10, 11, 12})
        sender.capture(sequence);
    std::vector<Datagram> raw;
    // The three first sendings, all captured at the same clock time.
    ASSERT_TRUE(audio_datagrams(raw, 3));
    clock_.advance(CallMedia::kRepeatMs - 1);
    caller_.service(false);
    read_audio_channel(callee_tube_, raw);
    // One millisecond short of the repeat time, no repeat has gone.
    EXPECT_EQ(raw.size(), 3u);

    // One copy at each expiry, oldest first.
    for (size_t expected = 4; expected <= 6; ++expected) {
        // The first expiry is 1 ms away, each later one a full repeat time; each expiry gives only
        // one copy, though all three buffers were sent together.
        clock_.advance(expected == 4 ? 1 : CallMedia::kRepeatMs);
        ASSERT_TRUE(audio_datagrams(raw, expected));
        EXPECT_EQ(raw.size(), expected);
    }
    // Three more expiries send nothing: each buffer is repeated once only.
    for (int i = 0; i < 3; ++i) {
        clock_.advance(CallMedia::kRepeatMs);
        caller_.service(false);
    }
    read_audio_channel(callee_tube_, raw);
    ASSERT_EQ(raw.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw[i].channel_byte, i < 3 ? first_sending : repeat);
        // Frame times 0, 1, 2 in both the first sendings and the repeats.
        EXPECT_EQ(raw[i].user_value, i % 3);
        EXPECT_EQ(raw[i].payload, coded_buffer(10 + static_cast<int64_t>(i % 3)));
    }

    // The timer stopped with the queue empty; the next buffer starts it again.
    sender.capture(13);
    // Its frame time is 3, 13 less the first buffer 10.
    ASSERT_TRUE(audio_datagrams(raw, 7));
    clock_.advance(CallMedia::kRepeatMs);
    // One repeat time later the restarted timer sends its copy.
    ASSERT_TRUE(audio_datagrams(raw, 8));
    EXPECT_EQ(raw[7].channel_byte, repeat);
    EXPECT_EQ(raw[7].user_value, 3u);
    EXPECT_EQ(raw[7].payload, coded_buffer(13));
}

TEST_F(CallMediaTest, TheReceiverIsGivenTheRepeatAsWellAsTheFirstSending) {
    auto& sender = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::lpc4800);
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    caller_.start(caller_tube_, params());
    callee_.start(callee_tube_, params());

    sender.capture(1);
    sender.capture(2);
    ASSERT_TRUE(buffers_heard(receiver, 2));
    // Each repeat time brings one copy to the receiver, oldest first.
    clock_.advance(CallMedia::kRepeatMs);
    ASSERT_TRUE(buffers_heard(receiver, 3));
    clock_.advance(CallMedia::kRepeatMs);
    ASSERT_TRUE(buffers_heard(receiver, 4));
    // The playout buffer, not the call, drops the copy of a frame it already has.
    ASSERT_EQ(receiver.heard.size(), 4u);
    // Both first sendings, then both repeats, frame times counting from sequence 1.
    const int64_t times[] = {0, 1, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(receiver.heard[i].sequence, times[i]) << i;
        EXPECT_EQ(receiver.heard[i].coded, coded_buffer(1 + times[i])) << i;
        EXPECT_EQ(receiver.heard[i].coder, AudioCodec::lpc4800) << i;
    }
}

TEST_F(CallMediaTest, ReliableStreamsCarryVideoAndAudioOnceEstablished) {
    auto& video = install<FakeVideoSender>(caller_.video_sender);
    auto& audio = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::ms_gsm610);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    ASSERT_TRUE(establish_reliable());

    // Larger than a datagram may be: the stream takes it whole.
    std::string frame = video.offer(5000);
    // Captured together with a 5000-byte frame, far above the 512-byte datagrams.
    audio.capture(40);
    ASSERT_TRUE(frames_decoded(decoder, 1));
    ASSERT_TRUE(buffers_heard(receiver, 1));
    EXPECT_EQ(decoder.packets, std::vector<std::string>{frame});
    EXPECT_EQ(receiver.heard[0].coded, coded_buffer(40));
    // Frame time 0: this is the first buffer sent.
    EXPECT_EQ(receiver.heard[0].sequence, 0);
    EXPECT_EQ(receiver.heard[0].coder, AudioCodec::ms_gsm610);
    EXPECT_EQ(caller_.oversize_frames(), 0);
    // The stream has taken the whole frame and is free again.
    EXPECT_FALSE(video.state().reliable_busy);

    // A second later: the readings, and no audio repeats for the stream either.
    clock_.advance(1000);
    // Passes after a second, when the readings update and a datagram repeat would already be due.
    for (int i = 0; i < 3; ++i) {
        caller_.service(false);
        callee_.service(false);
    }
    EXPECT_EQ(receiver.heard.size(), 1u);
    // Nothing went as a datagram, neither on the media socket nor on channel 3.
    EXPECT_EQ(caller_tube_.stats().sent, 0);
    auto* channel3 = static_cast<FrameSocket*>(caller_tube_.channel_socket(3));
    ASSERT_NE(channel3, nullptr);
    EXPECT_EQ(channel3->stats().sent, 0);

    StatisticsInputs sent;
    sent.own_name = "ann";
    caller_.fill_statistics(sent);
    EXPECT_TRUE(sent.reliable_video);
    EXPECT_TRUE(sent.reliable_audio);
    // 5000 bytes in the second are 40000 bits, shown as 0040kbps.
    EXPECT_EQ(statistics_line(kStatSendVideo, sent), "ann 001fps 0040kbps");
    EXPECT_EQ(statistics_line(kStatAudio, sent), "r:00 s:00 kbps");
    StatisticsInputs received;
    received.remote_name = "bob";
    callee_.fill_statistics(received);
    EXPECT_TRUE(received.reliable_video);
    EXPECT_TRUE(received.reliable_audio);
    EXPECT_EQ(received.fps_received, 1);
    // The bits received count the audio too.
    EXPECT_EQ(statistics_line(kStatRecvVideo, received), "bob 001fps 0040kbps");
}

// Little-endian four bytes: 3 gives 03 00 00 00.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

TEST_F(CallMediaTest, AMalformedReliableAudioBlockIsDropped) {
    auto& audio = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::raw_8khz);
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    ASSERT_TRUE(establish_reliable());
    // The audio stream's channel is a data channel, not one of the datagram channels.
    int channel = caller_.reliable()->channel(ReliableKind::audio);
    ASSERT_GE(channel, MMTube::kFirstDataChannel);

    // Four blocks the callee must reject: five bytes, an empty one, and two built from le32 words.
    for (const std::string& block : {std::string("short"), std::string(), "abc" + le32(3) + le32(7),
                                     le32(1) + le32(0xffffffffu)})
        ASSERT_EQ(caller_tube_.send_data_block(channel, block), 1);
    audio.capture(5);
    // The good buffer sent after them still arrives.
    ASSERT_TRUE(buffers_heard(receiver, 1));
    ASSERT_EQ(receiver.heard.size(), 1u);
    EXPECT_EQ(receiver.heard[0].coded, coded_buffer(5));
    EXPECT_EQ(receiver.heard[0].coder, AudioCodec::raw_8khz);
    // Rejected blocks leave the stream in use.
    EXPECT_TRUE(callee_.reliable_audio_in_use());
}

TEST_F(CallMediaTest, TheStatisticsMaskShowsTheNewReadingsOnce) {
    auto& video = install<FakeVideoSender>(caller_.video_sender);
    auto& audio = install<FakeAudioSender>(caller_.audio_sender, AudioCodec::ms_gsm610);
    auto& decoder = install<FakeVideoDecoder>(callee_.video_decoder);
    auto& receiver = install<FakeAudioReceiver>(callee_.audio_receiver);
    caller_.start(caller_tube_, params());
    callee_.start(callee_tube_, params());

    video.offer(250);
    audio.capture(1);
    ASSERT_TRUE(frames_decoded(decoder, 1));
    ASSERT_TRUE(buffers_heard(receiver, 1));
    // Before a second has passed no readings are new.
    EXPECT_EQ(caller_.take_statistics_mask(), 0);
    EXPECT_EQ(callee_.take_statistics_mask(), 0);

    // A second later one pass on each end raises the bits of the new readings.
    clock_.advance(1000);
    caller_.service(false);
    callee_.service(false);
    int sending = caller_.take_statistics_mask();
    int receiving = callee_.take_statistics_mask();
    // The sender raises the send-video bit and 16, the receiver the receive-video bit and 32.
    EXPECT_EQ(sending & (kStatSendVideo | 16), kStatSendVideo | 16) << sending;
    EXPECT_EQ(receiving & (kStatRecvVideo | 32), kStatRecvVideo | 32) << receiving;
    // The seventh monitor has no bit of its own.
    EXPECT_EQ(sending & ~63, 0) << sending;
    EXPECT_EQ(receiving & ~63, 0) << receiving;
    // Taking the mask clears it, and a further pass in the same millisecond raises nothing.
    EXPECT_EQ(caller_.take_statistics_mask(), 0);
    EXPECT_EQ(callee_.take_statistics_mask(), 0);
    caller_.service(false);
    EXPECT_EQ(caller_.take_statistics_mask(), 0);

    StatisticsInputs sent, received;
    caller_.fill_statistics(sent);
    callee_.fill_statistics(received);
    EXPECT_EQ(sent.fps_sent, 1);
    // 250 bytes are 2000 bits, 2 kbps.
    EXPECT_EQ(sent.kbps_sent, 2); // 250 bytes in a second
    EXPECT_FALSE(sent.reliable_video);
    EXPECT_EQ(received.fps_received, 1);
    // No own name is set, so the line starts with ?; over datagrams the line carries a percentage,
    // which the reliable-stream line lacked.
    EXPECT_EQ(statistics_line(kStatSendVideo, sent), "? 001fps 0002kbps (00%)");
}

} // namespace
} // namespace kavox
