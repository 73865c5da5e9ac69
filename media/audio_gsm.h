#pragma once

#include <memory>

#include "media/audio_converter.h"

namespace kavox {

constexpr size_t kGsmFrameBytes = 33;

// GSM 06.10 full rate through libgsm: 160 samples to one plain 33-byte frame and back.
std::unique_ptr<AudioConverter> make_gsm_converter(AudioDirection direction);

} // namespace kavox
