#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/clock.h"
#include "media/audio_converter.h"
#include "media/audio_playout.h"

using namespace kavox;

namespace {

class CheckedOutput : public AudioOutput {
public:
    using AudioOutput::AudioOutput;
    int queued = 0;

protected:
    void device_write(AudioBytes buffer) override {
        if (buffer.size() != kAudioBufferBytes)
            std::abort();
    }
    int device_queued() const override { return queued; }
};

// Gives what the real decoder of the coding would in length, without decoding: the decoders
// have targets of their own, this one is about the ordering. A payload starting 0xff is
// rejected, as a decoder rejects damaged data.
class ShapedDecoder : public AudioConverter {
public:
    explicit ShapedDecoder(AudioCodec codec) : codec_(codec) {}
    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        if (!in.empty() && in[0] == 0xff)
            return false;
        out.assign(audio_converted_length(codec_, AudioDirection::decode, in.size()),
                   in.empty() ? 0 : in[0]);
        return true;
    }

private:
    AudioCodec codec_;
};

} // namespace

// Records of 12 bytes: sequence (8, any value), length (2), codec (1), clock step and device
// queue (1). Every buffer reaching the device must be exactly one slot. A payload decodes to
// a few slots at most, which is as many as the ordering logic ever has to split.
constexpr size_t kMaxPayload = 300;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManualClock clock(0xfffff000u); // wraps during the run
    ScopedClock use(clock);
    std::unique_ptr<AudioConverter> decoders[kAudioCodecCount];
    for (int i = 0; i < kAudioCodecCount; ++i)
        decoders[i] = std::make_unique<ShapedDecoder>(static_cast<AudioCodec>(i));
    CheckedOutput out(size > 0 ? data[0] % 40 : 5);
    for (size_t at = 1; at + 12 <= size; at += 12) {
        int64_t sequence;
        std::memcpy(&sequence, data + at, 8);
        if (data[at + 11] & 0x80)
            sequence = static_cast<int8_t>(sequence); // keep many close to each other
        size_t length = (data[at + 8] | data[at + 9] << 8) % kMaxPayload;
        int codec = data[at + 10] % (kAudioCodecCount + 1);
        AudioBytes payload(length, static_cast<uint8_t>(at));
        for (size_t i = 0; i < payload.size(); i += 33)
            payload[i] = static_cast<uint8_t>(0xd0 | (at & 0xf));
        out.queued = data[at + 11] & 3;
        out.add_packet(std::move(payload), sequence,
                       codec < kAudioCodecCount ? decoders[codec].get() : nullptr);
        clock.advance((data[at + 11] >> 2) * 10u);
        out.poll();
    }
    return 0;
}
