#pragma once

#include <deque>
#include <memory>

#include "media/audio_device.h"
#include "media/audio_lpc.h"

namespace kavox {

// Capture: 80 ms buffers stamped with a byte counter. One thread at a time uses it: the one
// that opens it, then the mixer thread it is handed to.
class AudioAquire {
public:
    explicit AudioAquire(std::unique_ptr<AudioCaptureDevice> device,
                         LpcNoise noise = default_lpc_noise(0x5eed));

    bool open();
    void close();
    bool is_open() const { return device_->is_open(); }
    // Opens first when needed.
    bool start();
    bool started() const { return started_; }
    bool failed() const { return device_->failed(); }
    bool has_data();
    // The oldest finished buffer, owned by the caller, and the byte counter before it. Only
    // after has_data(): anything else is a fault in the caller.
    AudioBytes get_data(int64_t& timestamp);
    // Stops recording and keeps what was recorded as full, dithered buffers; then closes.
    void stop_and_drain();

private:
    int dither() { return (noise_() & 0x7fff) < 16384 ? -4 : 4; }

    std::unique_ptr<AudioCaptureDevice> device_;
    LpcNoise noise_;
    std::deque<AudioBytes> leftovers_;
    int64_t byte_counter_;
    uint32_t closed_at_ = 0;
    bool was_closed_ = false;
    bool started_ = false;
};

} // namespace kavox
