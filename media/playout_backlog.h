#pragma once

#include <cstdint>
#include <limits>

#include "media/audio_format.h"

namespace kavox {

// A device that falls behind once (a sound server slow to start its stream, a stalled
// machine) would keep that extra delay for the rest of the call, because the stream then
// arrives exactly as fast as the device plays. This watches how many buffers the device
// holds at each write; when even the fewest over a window exceed what the buffering delay
// explains, that excess is dropped once, quiet buffers first so that speech is kept.
class PlayoutBacklog {
public:
    // Writes per look: 2 s of audio.
    static constexpr int kWindow = 25;
    // What a sound server holds by itself on top of the buffering delay.
    static constexpr int kDeviceShare = 1;
    // Loudest sample of a buffer that may be dropped while waiting for quiet ones (-30 dBFS).
    static constexpr int kQuietPeak = 1024;

    // Whether the buffer about to be written should be dropped instead; `device_queued` is
    // what the device holds unplayed, `slots` the buffering delay in buffers.
    bool drop_next(int device_queued, int slots, const AudioBytes& buffer);
    int64_t dropped() const { return dropped_; }
    bool catching_up() const { return to_drop_ > 0; }

private:
    int seen_ = 0;
    int fewest_ = std::numeric_limits<int>::max();
    int to_drop_ = 0;
    // Writes since the catch-up began: past a window, loud buffers go too.
    int waited_ = 0;
    int64_t dropped_ = 0;
};

} // namespace kavox
