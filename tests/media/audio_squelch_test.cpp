/*
 * Checks the silence gate on a recorded phrase in noise. A helper runs one SilenceDetector over
 * each whole buffer of the recording and reports which buffers it judges silent at a given level.
 * A second test drives two AudioSquelch gates, one at level 0 and one at 15, over the same buffers
 * under a manual clock. It checks their sequence numbers, what each sends and how long the
 * indicator stays lit. It also checks how squelch_level turns setting text into a level, clamped
 * at 200 and 0 for text that isn't a number.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "media/audio_format.h"
#include "media/audio_settings.h"
#include "media/audio_squelch.h"
#include "tests/media/audio_fixture.h"

using namespace kavox;

namespace {

// speech_noise.wav: 0.8 s of noise (buffers 0-9), the phrase over the same noise
// (buffers 10-26), 0.8 s of noise (buffers 27-35).
std::vector<bool> silent_buffers(int level) {
    WavAudio wav = test::load_audio_fixture("speech_noise.wav");
    // The same detector judges every buffer in order, which the settling expectations in the test
    // below rely on.
    SilenceDetector detector;
    std::vector<bool> out;
    // Only whole buffers are judged, and a trailing part shorter than kAudioBufferSamples is
    // dropped, so the recording gives exactly 36 entries.
    for (size_t at = 0; at + kAudioBufferSamples <= wav.samples.size(); at += kAudioBufferSamples)
        out.push_back(detector.is_silent(
            std::span<const int16_t>(wav.samples).subspan(at, kAudioBufferSamples), level));
    return out;
}

TEST(AudioSquelch, DetectorFindsSpeechInNoise) {
    std::vector<bool> silent = silent_buffers(squelch_level("15"));
    ASSERT_EQ(silent.size(), 36u);
    std::string trace;
    for (bool s : silent)
        trace += s ? '.' : 'S';
    SCOPED_TRACE(trace);
    // Speech is never judged silent.
    for (int i = 11; i <= 25; ++i)
        EXPECT_FALSE(silent[i]) << i;
    // Noise alone is silent once the floor has settled, and again three buffers after the
    // speech ends.
    int quiet_before = 0, quiet_after = 0;
    for (int i = 5; i <= 9; ++i)
        quiet_before += silent[i];
    for (int i = 31; i <= 35; ++i)
        quiet_after += silent[i];
    // Each bool adds 1 when true, so a count of 5 needs every one of the five buffers to be
    // silent.
    EXPECT_EQ(quiet_before, 5);
    EXPECT_EQ(quiet_after, 5);
}

TEST(AudioSquelch, GateUsesASequenceNumberForEveryBufferAndLightsTheLamp) {
    ManualClock clock(1000);
    ScopedClock use(clock);
    WavAudio wav = test::load_audio_fixture("speech_noise.wav");
    auto buffer = [&](int i) {
        return std::span<const int16_t>(wav.samples)
            .subspan(i * kAudioBufferSamples, kAudioBufferSamples);
    };
    AudioSquelch off, on;
    int sent_off = 0, sent_on = 0;
    // Only the ten leading noise buffers are fed. Level 0 must pass all of them and level 15 must
    // hold some back, and both number each buffer 0 to 9 whether or not it is sent.
    for (int i = 0; i < 10; ++i) {
        AudioSquelch::Decision a = off.take(buffer(i), 0);
        AudioSquelch::Decision b = on.take(buffer(i), 15);
        EXPECT_EQ(a.sequence, i);
        EXPECT_EQ(b.sequence, i);
        sent_off += a.send;
        sent_on += b.send;
    }
    EXPECT_EQ(sent_off, 10); // level 0 sends everything
    EXPECT_LT(sent_on, 10);
    // Buffer 15 lies inside the speech, so the gate sends it and lights the indicator.
    EXPECT_TRUE(on.take(buffer(15), 15).send);
    EXPECT_TRUE(on.indicator());
    // Buffer 15 passed at clock 1000, so the lamp is still lit at 2999 and goes out at exactly
    // 3000, a 2000 ms hold.
    clock.advance(1999);
    EXPECT_TRUE(on.indicator());
    clock.advance(1);
    EXPECT_FALSE(on.indicator());
    EXPECT_EQ(squelch_level("500"), 200);
    EXPECT_EQ(squelch_level("x"), 0);
}

} // namespace
