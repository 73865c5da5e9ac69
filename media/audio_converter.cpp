/*
 * Creates the converter for each coding: raw copies bytes, LPC wraps a coder and decoder with 20
 * ms frames, and GSM and Opus come from their own factories. audio_converted_length() gives the
 * output size each coding produces, or for Opus an upper bound.
 */
#include "media/audio_converter.h"

#include "media/audio_gsm.h"
#include "media/audio_lpc.h"
#include "media/opus_converter.h"

namespace kavox {

namespace {

constexpr double kLpcFrameSeconds = 0.02;
constexpr size_t kFrameSamples = 160;

class RawConverter : public AudioConverter {
public:
    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        out.assign(in.begin(), in.end());
        return true;
    }
};

class LPCConverter : public AudioConverter {
public:
    // Both halves are set up whatever the direction; convert() uses only the one direction_
    // selects.
    explicit LPCConverter(AudioDirection direction) : direction_(direction) {
        coder_.init(kLpcFrameSeconds);
        decoder_.init(kLpcFrameSeconds);
    }
    bool convert(std::span<const uint8_t> in, AudioBytes& out) override {
        if (direction_ == AudioDirection::encode)
            out = coder_.encode(samples_of(in));
        else
            out = bytes_of(decoder_.decode(in));
        return true;
    }

private:
    AudioDirection direction_;
    LPCCoder coder_;
    LPCDecoder decoder_;
};

} // namespace

std::unique_ptr<AudioConverter> make_audio_converter(AudioCodec codec, AudioDirection direction) {
    switch (codec) {
    case AudioCodec::lpc4800:
        return std::make_unique<LPCConverter>(direction);
    case AudioCodec::ms_gsm610:
        return make_gsm_converter(direction);
    case AudioCodec::raw_8khz:
        return std::make_unique<RawConverter>();
    case AudioCodec::opus:
        return make_opus_converter(direction);
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

size_t audio_converted_length(AudioCodec codec, AudioDirection direction, size_t bytes) {
    // Chosen before the switch but used only by the LPC and GSM cases.
    size_t frame = codec == AudioCodec::lpc4800 ? kLpcFrameBytes : kGsmFrameBytes;
    switch (codec) {
    case AudioCodec::lpc4800:
    case AudioCodec::ms_gsm610:
        // Partial frames are dropped by the integer division: encoding 1300 bytes gives 4 frames
        // of coded bytes, since 1300 / 320 = 4.
        return direction == AudioDirection::encode ? bytes / (kFrameSamples * 2) * frame
                                                   : bytes / frame * kFrameSamples * 2;
    case AudioCodec::raw_8khz:
        return bytes;
    case AudioCodec::opus: {
        // Coded lengths vary: the bound, one packet per started buffer.
        size_t buffers = (bytes + kAudioBufferBytes - 1) / kAudioBufferBytes;
        // Encoding 1281 bytes starts 2 buffers, so the bound is 2 * kOpusMaxPacketBytes; decoding
        // always gives one buffer.
        return direction == AudioDirection::encode ? buffers * kOpusMaxPacketBytes
                                                   : kAudioBufferBytes;
    }
    }
    return 0;
}

} // namespace kavox
