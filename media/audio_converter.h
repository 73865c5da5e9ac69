#pragma once

#include <memory>
#include <span>

#include "media/audio_format.h"

namespace kavox {

enum class AudioDirection { encode = 0, decode = 1 };

// One coding in one direction. Conversion is synchronous; coders keep state between calls,
// so one object serves one stream.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Whole frames only (the rest is dropped). False, with no output, when the coded data
    // are rejected.
    virtual bool convert(std::span<const uint8_t> in, AudioBytes& out) = 0;
};

// Null only when the library cannot create its state.
std::unique_ptr<AudioConverter> make_audio_converter(AudioCodec codec, AudioDirection direction);

// The output length for an input of `bytes`, as each coding defines it.
size_t audio_converted_length(AudioCodec codec, AudioDirection direction, size_t bytes);

} // namespace kavox
