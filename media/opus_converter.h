#pragma once

#include <memory>

#include "media/audio_converter.h"

namespace kavox {

// The largest coded buffer: one 80 ms buffer is one Opus packet of two 40 ms frames.
constexpr size_t kOpusMaxPacketBytes = 240;
// Rates at the pipeline's 8 kHz (narrowband): plain, and with in-band redundancy for the
// previous frame once the receiver reports loss.
constexpr int kOpusBitRate = 12000;
constexpr int kOpusLossBitRate = 20000;

// Opus through libopus at 8 kHz mono. Encoding: whole 80 ms buffers, each one packet (a
// shorter tail is padded with silence so no sample is lost). Decoding: one packet gives one
// buffer; a missing packet is concealed, from the next packet's redundancy when it has some.
std::unique_ptr<AudioConverter> make_opus_converter(AudioDirection direction);

} // namespace kavox
