#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "media/audio_coded_file.h"
#include "media/audio_converter.h"
#include "media/audio_playout.h"
#include "media/opus_converter.h"
#include "tests/media/audio_fixture.h"
#include "tests/support/audio_match.h"

namespace kavox {
namespace {

using testing_support::best_envelope_match;
using testing_support::envelope;

// The speech recording, `times` over, in 80 ms buffers.
std::vector<AudioBytes> speech_buffers(int times = 1) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    AudioBytes once = bytes_of(speech.samples), pcm;
    for (int i = 0; i < times; ++i)
        pcm.insert(pcm.end(), once.begin(), once.end());
    std::vector<AudioBytes> out;
    for (size_t at = 0; at + kAudioBufferBytes <= pcm.size(); at += kAudioBufferBytes)
        out.emplace_back(pcm.begin() + at, pcm.begin() + at + kAudioBufferBytes);
    return out;
}

double error_energy(const AudioBytes& a, const AudioBytes& b, size_t from_sample) {
    double sum = 0;
    for (size_t i = from_sample; i < kAudioBufferSamples; ++i) {
        double d = sample_at(&a[2 * i]) - sample_at(&b[2 * i]);
        sum += d * d;
    }
    return sum;
}

TEST(OpusConverter, EachBufferIsOnePacketThatDecodesToOneBuffer) {
    auto coder = make_audio_converter(AudioCodec::opus, AudioDirection::encode);
    auto decoder = make_audio_converter(AudioCodec::opus, AudioDirection::decode);
    ASSERT_TRUE(coder && decoder);
    std::vector<int16_t> heard, sent;
    size_t bytes = 0, count = 0;
    for (const AudioBytes& buffer : speech_buffers()) {
        AudioBytes packet, pcm;
        ASSERT_TRUE(coder->convert(buffer, packet));
        ASSERT_GT(packet.size(), 0u);
        ASSERT_LE(packet.size(), kOpusMaxPacketBytes);
        ASSERT_TRUE(decoder->convert(packet, pcm));
        ASSERT_EQ(pcm.size(), kAudioBufferBytes);
        bytes += packet.size();
        ++count;
        auto s = samples_of(buffer), h = samples_of(pcm);
        sent.insert(sent.end(), s.begin(), s.end());
        heard.insert(heard.end(), h.begin(), h.end());
    }
    // Near the set rate (12 kbit/s is 120 bytes per 80 ms), and the speech survives.
    EXPECT_LT(bytes / count, 150u);
    EXPECT_GT(best_envelope_match(envelope(sent), envelope(heard)), 0.9);

    // What is not one 80 ms packet is refused, never read past.
    AudioBytes pcm;
    EXPECT_FALSE(decoder->convert({}, pcm));
    EXPECT_FALSE(decoder->convert(AudioBytes(kOpusMaxPacketBytes + 1, 0x08), pcm));
    AudioBytes twenty_ms = {0x08, 0x00}; // one 20 ms SILK frame header
    EXPECT_FALSE(decoder->convert(twenty_ms, pcm));

    // A gap is concealed whatever follows it: here two 40 ms frames whose first claims 54
    // bytes where two follow.
    AudioBytes truncated = {0x36, 0x36, 0x01, 0x2b};
    EXPECT_FALSE(decoder->convert(truncated, pcm));
    EXPECT_TRUE(decoder->conceal(truncated, pcm));
    EXPECT_EQ(pcm.size(), kAudioBufferBytes);
}

// Error energies of the second half of every fifth packet, lost, against a receiver that lost
// nothing (the codec delays what it decodes, so the source itself would not line up): one
// receiver conceals from its own state, one also uses the redundancy of the next packet.
struct ConcealErrors {
    double plc = 0, fec = 0;
};

ConcealErrors conceal_errors(int reported_loss) {
    std::vector<AudioBytes> buffers = speech_buffers(4);
    auto coder = make_audio_converter(AudioCodec::opus, AudioDirection::encode);
    if (reported_loss)
        coder->set_loss_percent(reported_loss);
    std::vector<AudioBytes> packets(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_TRUE(coder->convert(buffers[i], packets[i]));
    auto whole = make_audio_converter(AudioCodec::opus, AudioDirection::decode);
    auto plc = make_audio_converter(AudioCodec::opus, AudioDirection::decode);
    auto fec = make_audio_converter(AudioCodec::opus, AudioDirection::decode);
    ConcealErrors e;
    for (size_t i = 0; i < buffers.size(); ++i) {
        AudioBytes want, a, b;
        EXPECT_TRUE(whole->convert(packets[i], want));
        if (i % 5 == 4 && i + 1 < buffers.size()) {
            EXPECT_TRUE(plc->conceal({}, a));
            EXPECT_TRUE(fec->conceal(packets[i + 1], b));
            EXPECT_EQ(a.size(), kAudioBufferBytes);
            EXPECT_EQ(b.size(), kAudioBufferBytes);
            e.plc += error_energy(want, a, kAudioBufferSamples / 2);
            e.fec += error_energy(want, b, kAudioBufferSamples / 2);
        } else {
            EXPECT_TRUE(plc->convert(packets[i], a));
            EXPECT_TRUE(fec->convert(packets[i], b));
        }
    }
    return e;
}

TEST(OpusConverter, ReportedLossAddsRedundancyThatRebuildsPartOfALostPacket) {
    ConcealErrors without = conceal_errors(0);
    EXPECT_GT(without.plc, 0);
    EXPECT_EQ(without.fec, without.plc); // nothing to use in the next packet
    ConcealErrors with = conceal_errors(10);
    EXPECT_LT(with.fec, with.plc * 0.7);
}

// Records the energy of each buffer that reaches the device.
class RecordingOutput : public AudioOutput {
public:
    using AudioOutput::AudioOutput;
    std::vector<double> energy;

protected:
    void device_write(AudioBytes buffer) override {
        double e = 0;
        for (int16_t s : samples_of(buffer))
            e += double(s) * s;
        energy.push_back(e);
    }
    int device_queued() const override { return 0; }
};

TEST(OpusConverter, ThePlayoutBufferFillsAGapOnlyForACodingThatConceals) {
    std::vector<AudioBytes> buffers = speech_buffers();
    ASSERT_GT(buffers.size(), 12u);
    for (AudioCodec codec : {AudioCodec::opus, AudioCodec::ms_gsm610}) {
        SCOPED_TRACE(audio_codec_name(codec));
        ManualClock clock(1000);
        ScopedClock use(clock);
        auto coder = make_audio_converter(codec, AudioDirection::encode);
        auto decoder = make_audio_converter(codec, AudioDirection::decode);
        RecordingOutput out(8);
        // Loud speech from the middle of the recording; packet 3 never arrives.
        for (int64_t s = 0; s < 6; ++s) {
            AudioBytes packet;
            ASSERT_TRUE(coder->convert(buffers[size_t(6 + s)], packet));
            if (s != 3)
                out.add_packet(packet, s, decoder.get());
        }
        clock.advance(8 * 80);
        out.poll();
        ASSERT_EQ(out.energy.size(), 6u);
        bool conceals = codec == AudioCodec::opus;
        EXPECT_EQ(out.concealed(), conceals ? 1 : 0);
        EXPECT_EQ(out.energy[3] > 0, conceals);
        EXPECT_EQ(out.played(), 5);
    }
}

TEST(OpusConverter, CodedFilesFrameEachPacketWithItsLength) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    AudioBytes coded;
    std::string error;
    ASSERT_TRUE(encode_audio_samples(AudioCodec::opus, speech.samples, coded, error)) << error;
    ASSERT_GT(coded.size(), 2u);
    size_t first = size_t(coded[0]) << 8 | coded[1];
    EXPECT_LE(first, kOpusMaxPacketBytes);
    std::vector<int16_t> back;
    ASSERT_TRUE(decode_audio_bytes(AudioCodec::opus, coded, back, error)) << error;
    size_t buffers = (speech.samples.size() + kAudioBufferSamples - 1) / kAudioBufferSamples;
    EXPECT_EQ(back.size(), buffers * kAudioBufferSamples);
    // A length that runs past the end is refused.
    coded.resize(coded.size() - 1);
    EXPECT_FALSE(decode_audio_bytes(AudioCodec::opus, coded, back, error));
}

} // namespace
} // namespace kavox
