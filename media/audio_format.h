#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavox {

// 8000 samples/s, 16-bit signed little-endian, mono; every buffer is 80 ms.
constexpr int kAudioSampleRate = 8000;
constexpr size_t kAudioBufferBytes = 1280;
constexpr size_t kAudioBufferSamples = kAudioBufferBytes / 2;
constexpr uint32_t kAudioBufferMs = 80;
constexpr int kAudioBytesPerMs = 16;

using AudioBytes = std::vector<uint8_t>;

// The index is what audio packets carry. "opus" goes only to peers that announce it.
enum class AudioCodec { lpc4800 = 0, ms_gsm610 = 1, raw_8khz = 2, opus = 3 };
constexpr int kAudioCodecCount = 4;
// The codings every peer knows: indexes 0 to 2.
constexpr int kClassicAudioCodecCount = 3;

std::optional<AudioCodec> audio_codec_by_name(std::string_view name);
std::optional<AudioCodec> audio_codec_by_index(int64_t index);
const char* audio_codec_name(AudioCodec codec);

// Cuts or pads (with silence) to exactly one buffer; a trailing odd byte is a partial sample
// and is dropped rather than paired with the padding.
void normalise_audio_buffer(AudioBytes& buffer);

inline int16_t sample_at(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void put_sample(uint8_t* p, int16_t s) {
    auto u = static_cast<uint16_t>(s);
    p[0] = static_cast<uint8_t>(u & 0xff);
    p[1] = static_cast<uint8_t>(u >> 8);
}

std::vector<int16_t> samples_of(std::span<const uint8_t> bytes);
AudioBytes bytes_of(std::span<const int16_t> samples);

} // namespace kavox
