/*
 * Wraps libgsm in an AudioConverter that works in whole frames. Encoding turns each 160 samples
 * (320 bytes of PCM) into a 33-byte frame, and decoding does the reverse. One libgsm state lives
 * as long as the converter, so the frames of a stream must pass through the same object in order.
 */
#include "media/audio_gsm.h"

#include <algorithm>

#include <gsm.h>

namespace kavox {

namespace {

constexpr size_t kGsmSamples = 160;

class GSMConverter : public AudioConverter {
public:
    GSMConverter(gsm state, AudioDirection direction) : state_(state), direction_(direction) {}
    // Copying is deleted so the state is destroyed exactly once.
    ~GSMConverter() override { gsm_destroy(state_); }
    GSMConverter(const GSMConverter&) = delete;
    GSMConverter& operator=(const GSMConverter&) = delete;

    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        out.clear();
        if (direction_ == AudioDirection::encode)
            encode(in, out);
        else if (!decode(in, out)) {
            out.clear();
            // A bad frame discards everything already decoded in this call.
            return false;
        }
        return true;
    }

private:
    void encode(std::span<const uint8_t> in, AudioBytes& out) {
        // Leftover samples are dropped: 1280 bytes give 4 frames and 132 bytes.
        size_t frames = in.size() / (kGsmSamples * 2);
        out.resize(frames * kGsmFrameBytes);
        gsm_signal pcm[kGsmSamples];
        for (size_t f = 0; f < frames; ++f) {
            for (size_t i = 0; i < kGsmSamples; ++i)
                pcm[i] = sample_at(&in[(f * kGsmSamples + i) * 2]);
            gsm_encode(state_, pcm, &out[f * kGsmFrameBytes]);
        }
    }

    bool decode(std::span<const uint8_t> in, AudioBytes& out) {
        // 132 bytes give 4 frames and 1280 bytes of PCM; a trailing partial frame is ignored.
        size_t frames = in.size() / kGsmFrameBytes;
        out.resize(frames * kGsmSamples * 2);
        gsm_byte frame[kGsmFrameBytes];
        gsm_signal pcm[kGsmSamples];
        for (size_t f = 0; f < frames; ++f) {
            std::copy_n(&in[f * kGsmFrameBytes], kGsmFrameBytes, frame);
            if (gsm_decode(state_, frame, pcm) != 0)
                return false;
            for (size_t i = 0; i < kGsmSamples; ++i)
                put_sample(&out[(f * kGsmSamples + i) * 2], pcm[i]);
        }
        return true;
    }

    gsm state_;
    AudioDirection direction_;
};

} // namespace

std::unique_ptr<AudioConverter> make_gsm_converter(AudioDirection direction) {
    gsm state = gsm_create();
    // Null when libgsm cannot create a state.
    if (!state)
        return nullptr;
    return std::make_unique<GSMConverter>(state, direction);
}

} // namespace kavox
