/*
 * Wraps libopus encoder and decoder states as AudioConverters at kAudioSampleRate mono. Each
 * converter owns its state and destroys it in its destructor, so copying is deleted.
 * make_opus_converter builds one per direction and returns null when creation fails. The encoder
 * splits 16-bit PCM bytes into kAudioBufferSamples buffers, one packet each. The decoder expects
 * exactly one buffer per packet and conceals a lost one with redundancy or plain concealment.
 */
#include "media/opus_converter.h"

#include <opus.h>

namespace kavox {

namespace {

constexpr int kSamples = static_cast<int>(kAudioBufferSamples);

class OpusEncodeConverter : public AudioConverter {
public:
    explicit OpusEncodeConverter(OpusEncoder* state) : state_(state) {
        // Sets the bitrate, voice tuning and a middling complexity once at creation;
        // set_loss_percent later changes the bitrate and redundancy.
        opus_encoder_ctl(state_, OPUS_SET_BITRATE(kOpusBitRate));
        opus_encoder_ctl(state_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(state_, OPUS_SET_COMPLEXITY(5));
    }
    ~OpusEncodeConverter() override { opus_encoder_destroy(state_); }
    OpusEncodeConverter(const OpusEncodeConverter&) = delete;
    OpusEncodeConverter& operator=(const OpusEncodeConverter&) = delete;

    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        out.clear();
        std::vector<int16_t> pcm(kAudioBufferSamples, 0);
        // Rounds up to whole buffers: with 640-sample buffers, 1401 bytes are 700 samples and give
        // two buffers, the second holding 60 samples then 580 zeros.
        size_t buffers = (in.size() / 2 + kAudioBufferSamples - 1) / kAudioBufferSamples;
        for (size_t b = 0; b < buffers; ++b) {
            size_t first = b * kAudioBufferSamples;
            for (size_t i = 0; i < kAudioBufferSamples; ++i) {
                size_t at = (first + i) * 2;
                // A sample needs both of its bytes; a trailing odd byte and positions past the
                // input become silence.
                pcm[i] = at + 1 < in.size() ? sample_at(&in[at]) : 0;
            }
            uint8_t packet[kOpusMaxPacketBytes];
            // A negative count is a libopus error; out keeps any packets already appended and the
            // call returns false.
            int n = opus_encode(state_, pcm.data(), kSamples, packet, sizeof packet);
            if (n < 0)
                return false;
            out.insert(out.end(), packet, packet + n);
        }
        return true;
    }

    void set_loss_percent(int percent) override {
        // Any reported loss turns on in-band redundancy and the higher bitrate that carries it;
        // zero turns both off.
        bool fec = percent > 0;
        opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
        opus_encoder_ctl(state_, OPUS_SET_PACKET_LOSS_PERC(percent));
        opus_encoder_ctl(state_, OPUS_SET_BITRATE(fec ? kOpusLossBitRate : kOpusBitRate));
    }

private:
    OpusEncoder* state_;
};

class OpusDecodeConverter : public AudioConverter {
public:
    explicit OpusDecodeConverter(OpusDecoder* state) : state_(state) {}
    ~OpusDecodeConverter() override { opus_decoder_destroy(state_); }
    OpusDecodeConverter(const OpusDecodeConverter&) = delete;
    OpusDecodeConverter& operator=(const OpusDecodeConverter&) = delete;

    // One packet is one buffer; more than 80 ms in a packet is not what the coder sends.
    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        out.clear();
        if (in.empty() || in.size() > kOpusMaxPacketBytes)
            return false;
        // Refuses, before decoding, any packet that would not give exactly one buffer.
        if (opus_packet_get_nb_samples(in.data(), static_cast<opus_int32>(in.size()),
                                       kAudioSampleRate) != kSamples)
            return false;
        return run(in.data(), in.size(), 0, out);
    }

    bool conceal(std::span<const uint8_t> next, AudioBytes& out) override {
        // The next packet's redundancy covers the end of the lost one; the decoder conceals
        // the rest. Without a usable next packet it conceals all of it.
        // A packet without redundancy is concealed by the decoder in the same way.
        bool usable = !next.empty() && next.size() <= kOpusMaxPacketBytes &&
                      opus_packet_get_nb_samples(next.data(), static_cast<opus_int32>(next.size()),
                                                 kAudioSampleRate) == kSamples;
        // A packet can announce 80 ms in its first byte and still be malformed after it.
        return (usable && run(next.data(), next.size(), 1, out)) || run(nullptr, 0, 0, out);
    }

private:
    bool run(const uint8_t* data, size_t size, int fec, AudioBytes& out) {
        int16_t pcm[kAudioBufferSamples];
        // fec 1 decodes the redundancy that the next packet carries for the lost one; null data
        // with fec 0 asks for plain concealment.
        int n = opus_decode(state_, data, static_cast<opus_int32>(size), pcm, kSamples, fec);
        // Any other count, including a negative error code, clears out and fails.
        if (n != kSamples) {
            out.clear();
            return false;
        }
        out = bytes_of(std::span<const int16_t>(pcm, kAudioBufferSamples));
        return true;
    }

    OpusDecoder* state_;
};

} // namespace

std::unique_ptr<AudioConverter> make_opus_converter(AudioDirection direction) {
    int error = OPUS_OK;
    if (direction == AudioDirection::encode) {
        OpusEncoder* state =
            opus_encoder_create(kAudioSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
        // Null when creation reports an error; otherwise the converter takes the state.
        return state && error == OPUS_OK ? std::make_unique<OpusEncodeConverter>(state) : nullptr;
    }
    OpusDecoder* state = opus_decoder_create(kAudioSampleRate, 1, &error);
    return state && error == OPUS_OK ? std::make_unique<OpusDecodeConverter>(state) : nullptr;
}

} // namespace kavox
