/*
 * Maps codec names and wire indexes to AudioCodec, and converts between little-endian byte buffers
 * and 16-bit samples.
 */
#include "media/audio_format.h"

namespace kavox {

namespace {
// Order follows the AudioCodec values, so a name's index is its enum value.
constexpr const char* kCodecNames[kAudioCodecCount] = {"lpc4800", "ms-gsm610", "raw-8khz", "opus"};
}

std::optional<AudioCodec> audio_codec_by_name(std::string_view name) {
    for (int i = 0; i < kAudioCodecCount; ++i)
        if (name == kCodecNames[i])
            return static_cast<AudioCodec>(i);
    return std::nullopt;
}

std::optional<AudioCodec> audio_codec_by_index(int64_t index) {
    if (index < 0 || index >= kAudioCodecCount)
        return std::nullopt;
    return static_cast<AudioCodec>(index);
}

const char* audio_codec_name(AudioCodec codec) {
    // Indexes the table directly, so codec must be one of the four enum values.
    return kCodecNames[static_cast<int>(codec)];
}

void normalise_audio_buffer(AudioBytes& buffer) {
    // 1281 bytes lose the odd byte and stay at 1280; 101 become 100, then are padded with zeros to
    // 1280.
    if (buffer.size() % 2)
        buffer.pop_back();
    buffer.resize(kAudioBufferBytes, 0);
}

std::vector<int16_t> samples_of(std::span<const uint8_t> bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = sample_at(&bytes[2 * i]);
    return out;
}

AudioBytes bytes_of(std::span<const int16_t> samples) {
    AudioBytes out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        put_sample(&out[2 * i], samples[i]);
    return out;
}

} // namespace kavox
