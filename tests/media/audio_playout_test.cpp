#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/clock.h"
#include "media/audio_converter.h"
#include "media/audio_playout.h"
#include "media/audio_settings.h"
#include "media/playout_backlog.h"

using namespace kavox;

namespace {

// Records what reaches the device by the marker each packet carries (0 for silence).
class RecordingOutput : public AudioOutput {
public:
    using AudioOutput::AudioOutput;
    std::vector<int> played;
    std::vector<size_t> sizes;
    int queued = 0;

protected:
    void device_write(AudioBytes buffer) override {
        sizes.push_back(buffer.size());
        played.push_back(buffer.size() >= 2 ? sample_at(buffer.data()) : -1);
    }
    int device_queued() const override { return queued; }
};

AudioBytes marked(int marker) {
    AudioBytes b(kAudioBufferBytes);
    for (size_t i = 0; i < b.size(); i += 2)
        put_sample(&b[i], static_cast<int16_t>(marker));
    return b;
}

// A script step: a packet (sequence, marker; marker 0 means sequence + 1), or a pause that
// advances the clock and polls.
struct Step {
    enum { packet, wait } kind;
    int64_t value;
    int marker = 0;
};
Step pkt(int64_t s, int marker = 0) {
    return {Step::packet, s, marker};
}
Step wait_ms(int64_t ms) {
    return {Step::wait, ms};
}

TEST(AudioPlayout, ArrivalScripts) {
    struct Case {
        const char* name;
        int slots;
        std::vector<Step> script;
        std::vector<int> played;
    };
    const Case cases[] = {
        {"in order", 5, {pkt(0), pkt(1), pkt(2), pkt(3), pkt(4), wait_ms(399)}, {}},
        {"in order, delay ran",
         5,
         {pkt(0), pkt(1), pkt(2), pkt(3), pkt(4), wait_ms(400)},
         {1, 2, 3, 4, 5}},
        {"reordered", 5, {pkt(0), pkt(2), pkt(1), pkt(4), pkt(3), wait_ms(400)}, {1, 2, 3, 4, 5}},
        {"gap plays silence", 5, {pkt(0), pkt(1), pkt(3), wait_ms(400)}, {1, 2, 0, 4}},
        {"duplicate dropped", 5, {pkt(0), pkt(1), pkt(1, 99), pkt(2), wait_ms(400)}, {1, 2, 3}},
        {"too old dropped",
         5,
         {pkt(0), pkt(1), wait_ms(400), pkt(0, 99), pkt(1, 98), pkt(2), wait_ms(400)},
         {1, 2, 3}},
        {"overflow plays the window at once",
         5,
         {pkt(0), pkt(1), pkt(2), pkt(3), pkt(4), pkt(5)},
         {1, 2, 3, 4, 5}},
        {"after overflow the half window runs",
         5,
         {pkt(0), pkt(1), pkt(2), pkt(3), pkt(4), pkt(5), wait_ms(160)},
         {1, 2, 3, 4, 5, 6}},
        {"far jump beyond the window starts afresh",
         5,
         {pkt(0), pkt(1), pkt(200), pkt(201), wait_ms(400)},
         {1, 2, 201, 202}},
        {"one slot", 1, {pkt(0), pkt(1), wait_ms(0)}, {1, 2}},
        {"first packet far from zero",
         3,
         {pkt(std::numeric_limits<int64_t>::max() - 1), pkt(std::numeric_limits<int64_t>::max()),
          wait_ms(240)},
         {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(1000);
        ScopedClock use(clock);
        RecordingOutput out(c.slots);
        for (const Step& step : c.script) {
            if (step.kind == Step::packet) {
                // The marker is the sequence number plus one, cut to an int (huge numbers are
                // only counted below, so the cut does not matter there).
                int marker = step.marker ? step.marker
                                         : static_cast<int>(static_cast<uint64_t>(step.value) + 1);
                out.add_packet(marked(marker), step.value, nullptr);
            } else {
                clock.advance(static_cast<uint32_t>(step.value));
                out.poll();
            }
        }
        // Markers of huge sequence numbers do not fit a sample; compare count only there.
        if (!c.played.empty() && c.played[0] == -1)
            EXPECT_EQ(out.played.size(), c.played.size());
        else
            EXPECT_EQ(out.played, c.played);
    }
}

TEST(AudioPlayout, OneFarAwayNumberCannotSilenceTheStream) {
    ManualClock clock(1000);
    ScopedClock use(clock);
    RecordingOutput out(5);
    out.add_packet(marked(1), 0, nullptr);
    out.add_packet(marked(2), 1, nullptr);
    out.add_packet(marked(77), 1'000'000'000'000, nullptr); // forged or corrupt
    for (int64_t s = 2; s < 40; ++s) {
        out.add_packet(marked(static_cast<int>(s + 1)), s, nullptr);
        clock.advance(80);
        out.poll();
    }
    clock.advance(1000);
    out.poll();
    // Within the re-synchronisation run the stream comes back and stays.
    ASSERT_FALSE(out.played.empty());
    EXPECT_EQ(out.played.back(), 40);
    int resumed_at = -1;
    for (size_t i = 0; i < out.played.size(); ++i)
        if (out.played[i] == 2 + AudioOutput::kResyncAfterStale) {
            resumed_at = static_cast<int>(i);
            break;
        }
    ASSERT_GE(resumed_at, 0);
    for (size_t i = resumed_at + 1; i < out.played.size(); ++i)
        EXPECT_EQ(out.played[i], out.played[i - 1] + 1);
}

// Extreme numbers after a run of stale packets once re-entered the buffer without end.
TEST(AudioPlayout, ExtremeSequenceNumbersNeitherRecurseNorStopTheStream) {
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        std::vector<int64_t> edge; // arrives after 0..9 have played
    };
    // Seven stale packets make the lowest number the one that re-synchronises.
    const Case cases[] = {
        {"lowest ends a stale run", {0, 1, 2, 3, 4, 5, 6, kLowest}},
        {"twice in a row", {1, 1, 1, 1, 1, 1, 1, kLowest, 2, 2, 2, 2, 2, 2, 2, kLowest}},
        {"highest then lowest (no wrap)", {kHighest, kLowest, kLowest + 1}},
        {"highest repeated", {kHighest, kHighest, kHighest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(1000);
        ScopedClock use(clock);
        RecordingOutput out(5);
        auto play = [&](int64_t from, int64_t to) {
            for (int64_t s = from; s < to; ++s) {
                out.add_packet(marked(static_cast<int>(s + 1)), s, nullptr);
                clock.advance(80);
                out.poll();
            }
        };
        play(0, 10);
        for (int64_t s : c.edge)
            out.add_packet(marked(77), s, nullptr);
        // However the base moved, an ordinary stream takes over again within a stale run.
        play(10, 40);
        clock.advance(1000);
        out.poll();
        ASSERT_FALSE(out.played.empty());
        EXPECT_EQ(out.played.back(), 40);
    }
}

TEST(AudioPlayout, DecodedBuffersOfAnyLengthBecomeOneSlot) {
    ManualClock clock(1000);
    ScopedClock use(clock);
    auto raw = make_audio_converter(AudioCodec::raw_8khz, AudioDirection::decode);
    auto gsm = make_audio_converter(AudioCodec::ms_gsm610, AudioDirection::decode);
    auto lpc = make_audio_converter(AudioCodec::lpc4800, AudioDirection::decode);
    RecordingOutput out(8);
    AudioBytes odd = marked(5);
    odd.resize(1281, 0x7f); // a stray byte must not become half a sample
    AudioBytes short_odd = {0x34, 0x12, 0x56};
    out.add_packet(odd, 0, raw.get());
    out.add_packet(short_odd, 1, raw.get());
    out.add_packet(AudioBytes(33 * 5, 0), 2, gsm.get()); // rejected: no frame magic
    out.add_packet(AudioBytes(14 * 6, 0), 3, lpc.get()); // 6 frames decode to 1920 bytes
    out.add_packet({}, 4, nullptr);                      // placeholder
    clock.advance(8 * 80);
    out.poll();
    ASSERT_EQ(out.sizes.size(), 5u);
    for (size_t s : out.sizes)
        EXPECT_EQ(s, kAudioBufferBytes);
    EXPECT_EQ(out.played[0], 5);
    EXPECT_EQ(out.played[1], 0x1234);
    EXPECT_EQ(out.played[2], 0);
    EXPECT_EQ(out.played[4], 0);
}

TEST(AudioPlayout, DelaySettingGivesTheDepth) {
    struct Case {
        const char* text;
        std::optional<int> slots;
    };
    const Case cases[] = {{"2.0", 25},
                          {"0.0", 0},
                          {"0.05", 0},
                          {"16.0", 200},
                          {"16.1", std::nullopt},
                          {"-1", std::nullopt},
                          {"abc", std::nullopt},
                          {"20.0", std::nullopt},
                          {"0.16", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(audio_delay_slots(c.text), c.slots) << c.text;

    RecordingOutput out(5);
    out.set_depth(0);
    EXPECT_EQ(out.slots(), 1);
    out.set_depth(25);
    EXPECT_EQ(out.slots(), 25);
    EXPECT_DEATH(out.set_depth(-1), "");
}

TEST(AudioPlayout, DeviceStillFullKeepsTheCollectingWindow) {
    ManualClock clock(1000);
    ScopedClock use(clock);
    RecordingOutput out(4);
    out.queued = 3; // the mixer still holds this source's audio
    out.add_packet(marked(1), 0, nullptr);
    EXPECT_FALSE(out.buffering());
    out.add_packet(marked(2), 1, nullptr);
    out.queued = 0;
    out.add_packet(marked(3), 2, nullptr);
    EXPECT_TRUE(out.buffering());
    clock.advance(4 * 80);
    out.poll();
    EXPECT_EQ(out.played, (std::vector<int>{1, 2, 3}));
}

} // namespace

namespace {

// A device that plays one buffer every 80 ms while it has any, except during a stall, after
// which the stream arrives exactly as fast as it plays: without the playout's help the
// stall's delay would stay for the rest of the call.
struct StallCase {
    const char* name;
    int slots;
    int stall_buffers;
    bool all_loud;
};

struct StallRun {
    int64_t dropped = 0;
    int fewest_before = 0, fewest_after = 0; // device queue over 2 s before and at the end
    std::vector<int> missing;                // markers sent and neither played nor held
};

StallRun stream_into_a_device_that_stalls(const StallCase& c) {
    ManualClock clock(1000);
    ScopedClock use(clock);
    RecordingOutput out(c.slots);
    constexpr int kPackets = 500, kStallAt = 150, kWindow = 25;
    std::vector<int> sent, queue_at;
    int device_played = 0;
    for (int s = 0; s < kPackets; ++s) {
        bool stalled = s >= kStallAt && s < kStallAt + c.stall_buffers;
        if (!stalled && int(out.played.size()) > device_played)
            ++device_played;
        out.queued = int(out.played.size()) - device_played;
        queue_at.push_back(out.queued);
        // Quiet markers stay under -30 dBFS, loud ones well above.
        bool loud = c.all_loud || s % 3 == 0;
        sent.push_back(loud ? 2000 + s : 1 + s % 1000);
        out.add_packet(marked(sent.back()), s, nullptr);
        clock.advance(kAudioBufferMs);
        out.poll();
    }
    StallRun run;
    run.dropped = out.dropped_behind();
    run.fewest_before =
        *std::min_element(queue_at.begin() + kStallAt - kWindow, queue_at.begin() + kStallAt);
    run.fewest_after = *std::min_element(queue_at.end() - kWindow, queue_at.end());
    for (size_t i = 0; i + c.slots + 1 < sent.size(); ++i)
        if (std::find(out.played.begin(), out.played.end(), sent[i]) == out.played.end())
            run.missing.push_back(sent[i]);
    return run;
}

} // namespace

TEST(AudioPlayout, ADeviceThatStalledIsCaughtUpOnQuietBuffers) {
    const StallCase cases[] = {
        {"minimum delay, no stall", 1, 0, false},
        {"default delay, no stall", 25, 0, false},
        {"minimum delay, 1.2 s stall", 1, 15, false},
        {"default delay, 1 s stall", 25, 12, false},
        {"minimum delay, stall, no pause in the sound", 1, 8, true},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        StallRun run = stream_into_a_device_that_stalls(c);
        // Back to the delay it had before the stall, give or take what a sound server holds
        // on its own, and nothing else lost.
        EXPECT_LE(run.fewest_after, run.fewest_before + PlayoutBacklog::kDeviceShare + 1);
        EXPECT_EQ(run.missing.size(), size_t(run.dropped));
        if (c.stall_buffers == 0) {
            EXPECT_EQ(run.dropped, 0);
        }
        if (!c.all_loud) { // speech is kept: only quiet buffers go
            for (int m : run.missing)
                EXPECT_LT(m, 2000);
        }
    }
}
