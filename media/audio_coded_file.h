#pragma once

#include <span>
#include <string>
#include <vector>

#include "media/audio_format.h"

namespace kavox {

// Whole recordings to and from coded files, which are the plain concatenation of the coded
// frames. A partial last frame of a framed coding is padded with silence, as file coders
// commonly do, so no sample is lost.
bool encode_audio_samples(AudioCodec codec, std::span<const int16_t> samples, AudioBytes& out,
                          std::string& error);
bool decode_audio_bytes(AudioCodec codec, std::span<const uint8_t> coded, std::vector<int16_t>& out,
                        std::string& error);

} // namespace kavox
