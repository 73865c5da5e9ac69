/*
 * Tests the audio codings through their public entry points. It covers the per-buffer converters
 * and the lengths predicted for lpc4800, ms_gsm610 and raw_8khz, byte-exact GSM coding against a
 * stored file, and the LPC vocoder's frame layout, pitch analysis and synthesis. Audio here is
 * 16-bit samples at 8 kHz in frames of 160 samples, so one frame is 320 PCM bytes, 33 GSM bytes or
 * 14 LPC bytes. The LPC tests drive LPCCoder and LPCDecoder directly, initialising each before
 * use, and check that their state carries across frames as it should.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "media/audio_coded_file.h"
#include "media/audio_converter.h"
#include "media/audio_lpc.h"
#include "tests/media/audio_fixture.h"

using namespace kavox;

namespace {

// Returns the output even when convert fails; the success flag reaches the caller only when ok is
// given.
AudioBytes convert(AudioCodec codec, AudioDirection dir, const AudioBytes& in, bool* ok = nullptr) {
    auto c = make_audio_converter(codec, dir);
    AudioBytes out;
    bool done = c->convert(in, out);
    if (ok)
        *ok = done;
    return out;
}

// A vowel-like signal: a pulse train through two formant resonators.
std::vector<int16_t> vowel(double period, size_t count) {
    std::vector<int16_t> out(count);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, phase = 0;
    // A two-pole resonator at an 8000 Hz sample rate: the pole radius r shrinks as the bandwidth
    // bw grows, c1 sets the centre frequency f and c2 = -r² the damping.
    auto resonator = [](double f, double bw, double& c1, double& c2) {
        double r = std::exp(-std::numbers::pi * bw / 8000);
        c1 = 2 * r * std::cos(2 * std::numbers::pi * f / 8000);
        c2 = -r * r;
    };
    double a1, a2, b1, b2;
    resonator(700, 80, a1, a2);
    resonator(1200, 100, b1, b2);
    for (size_t i = 0; i < count; ++i) {
        double pulse = 0;
        // The phase keeps the fraction left over after each pulse, so pulses average out to
        // exactly period samples apart.
        if ((phase += 1) >= period) {
            phase -= period;
            pulse = 1;
        }
        double y = pulse + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        double z = y + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = z;
        // Scaled by 400 and clamped to ±32000 so the resonant peaks stay inside int16.
        out[i] = static_cast<int16_t>(std::clamp(z * 400, -32000.0, 32000.0));
    }
    return out;
}

TEST(AudioCodec, LengthsFollowTheFramesOfEachCoding) {
    struct Case {
        AudioCodec codec;
        AudioDirection dir;
        size_t in, out;
    };
    using C = AudioCodec;
    const auto enc = AudioDirection::encode, dec = AudioDirection::decode;
    // 1280 bytes are 640 samples, or four frames: four 14-byte LPC frames make 56 bytes and four
    // 33-byte GSM frames make 132. Bytes beyond whole frames are dropped (1300 in, or 60 or 140
    // coded bytes in). A partial frame on its own yields nothing (319 bytes, or 32 coded bytes).
    // Raw passes any length through, even an odd 1281.
    const Case cases[] = {
        {C::lpc4800, enc, 1280, 56},    {C::ms_gsm610, enc, 1280, 132},
        {C::raw_8khz, enc, 1280, 1280}, {C::lpc4800, dec, 56, 1280},
        {C::ms_gsm610, dec, 132, 1280}, {C::raw_8khz, dec, 1280, 1280},
        {C::ms_gsm610, enc, 1300, 132}, {C::lpc4800, enc, 1300, 56},
        {C::lpc4800, enc, 319, 0},      {C::lpc4800, dec, 60, 1280},
        {C::ms_gsm610, dec, 140, 1280}, {C::ms_gsm610, dec, 32, 0},
        {C::raw_8khz, dec, 1281, 1281}, {C::lpc4800, enc, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(audio_codec_name(c.codec)) + " " + std::to_string(c.in));
        AudioBytes in(c.in, 0);
        if (c.codec == C::ms_gsm610 && c.dir == dec)
            for (size_t i = 0; i < in.size(); i += 33)
                in[i] = 0xd0; // the frame magic libgsm checks
        EXPECT_EQ(convert(c.codec, c.dir, in).size(), c.out);
        // The predicted length must match what the converter actually produces for the same input
        // size.
        EXPECT_EQ(audio_converted_length(c.codec, c.dir, c.in), c.out);
    }
}

TEST(AudioCodec, GsmMatchesTheLibraryFileCoderByteForByte) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    std::string expected = test::file_bytes(test::audio_fixture("speech.gsm"));
    // This holds only because the fixture's sample count is a whole number of 160-sample frames;
    // the decoded-size check below relies on the same fact.
    ASSERT_EQ(expected.size(), speech.samples.size() / 160 * 33);

    AudioBytes coded;
    std::string error;
    ASSERT_TRUE(encode_audio_samples(AudioCodec::ms_gsm610, speech.samples, coded, error));
    EXPECT_EQ(std::string(coded.begin(), coded.end()), expected);

    // The same through the per-buffer converter a call uses, 80 ms at a time.
    auto coder = make_audio_converter(AudioCodec::ms_gsm610, AudioDirection::encode);
    AudioBytes pcm = bytes_of(speech.samples), streamed, part;
    // Splitting the input into buffers must not change the bytes: the concatenated per-buffer
    // output has to equal the one-shot coding.
    for (size_t at = 0; at < pcm.size(); at += kAudioBufferBytes) {
        size_t n = std::min(kAudioBufferBytes, pcm.size() - at);
        ASSERT_TRUE(coder->convert(std::span(pcm).subspan(at, n), part));
        streamed.insert(streamed.end(), part.begin(), part.end());
    }
    EXPECT_EQ(std::string(streamed.begin(), streamed.end()), expected);

    std::vector<int16_t> decoded;
    ASSERT_TRUE(decode_audio_bytes(
        AudioCodec::ms_gsm610,
        std::span(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()), decoded,
        error));
    EXPECT_EQ(decoded.size(), speech.samples.size());
}

TEST(AudioCodec, GsmFrameTheLibraryRejectsFailsTheWholeBuffer) {
    std::string coded = test::file_bytes(test::audio_fixture("speech.gsm")).substr(0, 4 * 33);
    AudioBytes in(coded.begin(), coded.end());
    // One bad frame fails the whole call, and the output is left empty rather than holding the
    // first two decoded frames.
    in[2 * 33] = 0x00; // third frame loses its magic nibble
    bool ok = true;
    AudioBytes out = convert(AudioCodec::ms_gsm610, AudioDirection::decode, in, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
}

TEST(AudioLpc, FrameLayoutAndStoredValuesWrapAround) {
    LpcFrame f;
    f.period256 = static_cast<uint16_t>(80.5 * 256);
    f.gain256 = 0x9c;
    for (int i = 0; i < kLpcOrder; ++i)
        f.k128[i] = static_cast<int8_t>(i * 25 - 128);
    uint8_t bytes[kLpcFrameBytes];
    f.store(bytes);
    // period256 is 80.5 × 256 = 20608 = 0x5080, stored low byte first. The gain byte follows, then
    // k128[i] at byte 3 + i, so bytes[12] is k128[9] = 9 × 25 - 128 = 97.
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x50);
    EXPECT_EQ(bytes[2], 0x9c);
    EXPECT_EQ(bytes[3], 0x80); // k1 = -128
    EXPECT_EQ(bytes[12], static_cast<uint8_t>(9 * 25 - 128));
    LpcFrame back = LpcFrame::load(bytes);
    EXPECT_EQ(back.period256, f.period256);
    EXPECT_EQ(back.k128, f.k128);

    // Loud noise has a gain well above 1.0; only its low 8 bits (of gain × 256) travel.
    LPCCoder probe, coder;
    // The probe and the coder start from the same settings and noise seed, so the probe's analysis
    // of the frame matches the one encode makes internally.
    ASSERT_TRUE(probe.init(0.02, default_lpc_noise(7)));
    ASSERT_TRUE(coder.init(0.02, default_lpc_noise(7)));
    std::vector<int16_t> noise(160);
    auto source = default_lpc_noise(99);
    for (auto& s : noise)
        s = static_cast<int16_t>((source() - 16384) * 2);
    LpcAnalysis a = probe.analyse(noise.data());
    ASSERT_GT(a.gain, 1.0);
    std::vector<uint8_t> coded = coder.encode(noise);
    ASSERT_EQ(coded.size(), kLpcFrameBytes);
    // The gain byte is the low 8 bits of trunc(gain × 256), and the first reflection coefficient
    // is trunc(k × 128) stored as a signed byte.
    EXPECT_EQ(coded[2], static_cast<uint8_t>(static_cast<int64_t>(a.gain * 256) & 0xff));
    EXPECT_EQ(static_cast<int8_t>(coded[3]), static_cast<int8_t>(static_cast<int>(a.k[0] * 128)));
}

TEST(AudioLpc, VoicedPitchWithinOneSampleOnASyntheticVowel) {
    for (double period : {40.0, 57.0, 80.0, 100.0, 120.0}) {
        SCOPED_TRACE(period);
        LPCCoder coder;
        ASSERT_TRUE(coder.init(0.02));
        std::vector<int16_t> v = vowel(period, 160 * 12);
        int voiced = 0;
        // Frames 0 and 1 are never analysed. Frames 2 and 3 are analysed to warm the coder but not
        // checked, which leaves 8 checked frames that must all be voiced.
        for (int f = 2; f < 12; ++f) {
            LpcAnalysis a = coder.analyse(&v[f * 160]);
            if (f < 4)
                continue; // the resonators settle
            EXPECT_NEAR(a.period, period, 1.0);
            voiced += a.voiced();
        }
        EXPECT_EQ(voiced, 8);
    }
}

TEST(AudioLpc, SilenceStillSeesTheDitherAndNoiseIsUnvoiced) {
    LPCCoder coder;
    ASSERT_TRUE(coder.init(0.02));
    std::vector<int16_t> zeros(160, 0);
    LpcAnalysis a = coder.analyse(zeros.data());
    EXPECT_GT(a.gain, 0.0);
    // Zero input still gives a small positive gain, from the dither, that stays below 0.01.
    EXPECT_LT(a.gain, 0.01);

    auto source = default_lpc_noise(3);
    std::vector<int16_t> noise(160 * 8);
    for (auto& s : noise)
        s = static_cast<int16_t>(source() - 16384);
    int voiced = 0;
    for (int f = 0; f < 8; ++f)
        voiced += coder.analyse(&noise[f * 160]).voiced();
    // At most one of the 8 noise frames may be taken as voiced.
    EXPECT_LE(voiced, 1);
}

TEST(AudioLpc, SynthesisOfUnvoicedVoicedAndSilentFrames) {
    // Each frame sets only the period, the gain and a first reflection coefficient of -60; a
    // period of 0 gives an unvoiced frame.
    auto frames = [](uint16_t period256, uint8_t gain, int count) {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; ++i) {
            LpcFrame f;
            f.period256 = period256;
            f.gain256 = gain;
            f.k128[0] = -60;
            uint8_t b[kLpcFrameBytes];
            f.store(b);
            out.insert(out.end(), b, b + kLpcFrameBytes);
        }
        return out;
    };
    auto energy = [](const std::vector<int16_t>& s, size_t from) {
        double e = 0;
        for (size_t i = from; i < s.size(); ++i)
            e += double(s[i]) * s[i];
        return e;
    };
    LPCDecoder d;
    ASSERT_TRUE(d.init(0.02));
    // Three frames decode to 480 samples; energy is measured from sample 160, after the first
    // frame.
    std::vector<int16_t> noise = d.decode(frames(0, 200, 3));
    ASSERT_EQ(noise.size(), 480u);
    EXPECT_GT(energy(noise, 160), 0.0);

    LPCDecoder silent;
    ASSERT_TRUE(silent.init(0.02));
    // With gain 0 every sample must be exactly zero, starting from the very first.
    EXPECT_EQ(energy(silent.decode(frames(0, 0, 3)), 0), 0.0);

    // A voiced frame is a pulse train: the countdown is reloaded with trunc(period) at each
    // pulse, so a 50-sample period puts pulses 51 samples apart.
    LPCDecoder voiced;
    ASSERT_TRUE(voiced.init(0.02));
    std::vector<int16_t> v = voiced.decode(frames(50 * 256, 200, 3));
    std::vector<size_t> onsets;
    // Onsets are zero-to-nonzero steps after the first frame; the remaining 320 samples leave room
    // for at least five of them 51 apart.
    for (size_t i = 160; i < v.size(); ++i)
        if (v[i] != 0 && v[i - 1] == 0)
            onsets.push_back(i);
    ASSERT_GE(onsets.size(), 5u);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ(onsets[i] - onsets[i - 1], 51u);
}

TEST(AudioLpc, HostileFramesCannotBreakTheSynthesis) {
    LPCDecoder d;
    // The noise source always returns 32767, which pushes the noise input to one extreme.
    ASSERT_TRUE(d.init(0.02, [] { return 32767; }));
    // Every reflection coefficient at -1 with full gain is an unstable lattice.
    std::vector<uint8_t> bad(kLpcFrameBytes * 20, 0x80);
    for (size_t i = 0; i < bad.size(); i += kLpcFrameBytes) {
        // Period bytes 0x01, 0x00 are 1 in little-endian order and gain byte 0xff is the largest.
        // The remaining 0x80 bytes set every coefficient to -128, which is -1 after scaling by
        // 128.
        bad[i] = 0x01;
        bad[i + 1] = 0x00; // period 1/256 of a sample
        bad[i + 2] = 0xff;
    }
    std::vector<int16_t> out = d.decode(bad);
    ASSERT_EQ(out.size(), 20u * 160);
    for (int16_t s : out)
        EXPECT_GE(s, -32767);

    // A sane silent frame afterwards brings the output back to silence: the diverged
    // lattice was reset rather than left ringing.
    std::vector<uint8_t> quiet(kLpcFrameBytes * 4, 0);
    std::vector<int16_t> after = d.decode(quiet);
    int loud = 0;
    // The first two quiet frames (320 samples) are allowed to decay; after them no sample may
    // exceed 100 in magnitude.
    for (size_t i = 320; i < after.size(); ++i)
        loud += std::abs(after[i]) > 100;
    EXPECT_EQ(loud, 0);
}

TEST(AudioLpc, SpeechSurvivesARoundTrip) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    AudioBytes coded;
    std::vector<int16_t> back;
    std::string error;
    ASSERT_TRUE(encode_audio_samples(AudioCodec::lpc4800, speech.samples, coded, error));
    // 14 coded bytes per 160-sample frame, and decoding must give back exactly the input length.
    EXPECT_EQ(coded.size(), speech.samples.size() / 160 * 14);
    ASSERT_TRUE(decode_audio_bytes(AudioCodec::lpc4800, coded, back, error));
    ASSERT_EQ(back.size(), speech.samples.size());
    // Vocoded speech keeps its loudness envelope: loud input frames give loud output frames.
    auto rms = [](const std::vector<int16_t>& s, size_t from) {
        double e = 0;
        for (size_t i = from; i < from + 160; ++i)
            e += double(s[i]) * s[i];
        return std::sqrt(e / 160);
    };
    double loudest = 0;
    size_t at = 0;
    // Finds the loudest whole 160-sample frame of the input; the decoded frame at the same
    // position must keep more than 5% of its RMS.
    for (size_t f = 0; f + 160 <= speech.samples.size(); f += 160)
        if (rms(speech.samples, f) > loudest)
            loudest = rms(speech.samples, f), at = f;
    EXPECT_GT(rms(back, at), 0.05 * loudest);
}

} // namespace
