#pragma once

#include "core/service_slot.h"
#include "media/audio_system.h"
#include "media/video_input.h"

namespace kavox {

// The codec tables and video input first: the audio system is stopped before them.
struct MediaServiceSet {
    ServiceOwner<MediaState> media_state;
    ServiceOwner<AudioSystem> audio_system;
};

} // namespace kavox
