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
    // One buffer of audio for a packet that never arrived, made from the decoder's state and
    // from `next` (the packet after the gap, possibly empty) when it carries redundancy for
    // the lost one. False when the coding cannot conceal: the gap then plays as silence.
    virtual bool conceal(std::span<const uint8_t> next, AudioBytes& out) {
        (void)next;
        (void)out;
        return false;
    }
    // The loss the receiver reports, in percent; codings with redundancy spend bits on it.
    virtual void set_loss_percent(int percent) { (void)percent; }
};

// Null only when the library cannot create its state.
std::unique_ptr<AudioConverter> make_audio_converter(AudioCodec codec, AudioDirection direction);

// The output length for an input of `bytes`, as each coding defines it.
size_t audio_converted_length(AudioCodec codec, AudioDirection direction, size_t bytes);

} // namespace kavox
