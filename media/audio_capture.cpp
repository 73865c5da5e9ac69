/*
 * Wraps a capture device and stamps each buffer with a byte counter that starts at a noise value
 * below 32768 and grows by each buffer's size, and by wall-clock time while the device is closed.
 * get_data() serves leftovers_ before the device, so buffers kept by stop_and_drain() come out
 * first.
 */
#include "media/audio_capture.h"

#include <algorithm>

#include "core/clock.h"
#include "core/fatal.h"

namespace kavox {

AudioAquire::AudioAquire(std::unique_ptr<AudioCaptureDevice> device, LpcNoise noise)
    : device_(std::move(device)), noise_(std::move(noise)) {
    byte_counter_ = noise_() & 0x7fff;
}

bool AudioAquire::open() {
    if (device_->is_open())
        return true;
    if (!device_->open())
        return false;
    // Time spent closed still moves the stamps on, as if the bytes had been recorded.
    if (was_closed_)
        byte_counter_ += int64_t(ms_diff(ms_now(), closed_at_)) * kAudioBytesPerMs;
    return true;
}

void AudioAquire::close() {
    if (!device_->is_open())
        return;
    device_->close();
    started_ = false;
    was_closed_ = true;
    closed_at_ = ms_now();
}

bool AudioAquire::start() {
    if (!open() || !device_->start())
        return false;
    started_ = true;
    return true;
}

bool AudioAquire::has_data() {
    return !leftovers_.empty() || device_->ready();
}

AudioBytes AudioAquire::get_data(int64_t& timestamp) {
    AudioBytes out;
    if (!leftovers_.empty()) {
        out = std::move(leftovers_.front());
        leftovers_.pop_front();
    } else if (!device_->take(out)) {
        // Neither leftovers nor a finished device buffer: the caller skipped has_data().
        fatal_error("audio get not done");
    }
    timestamp = byte_counter_;
    byte_counter_ += int64_t(out.size());
    return out;
}

void AudioAquire::stop_and_drain() {
    if (!device_->is_open())
        return;
    device_->stop();
    AudioBytes recorded;
    while (device_->take(recorded)) {
        AudioBytes full(kAudioBufferBytes);
        // Each buffer is padded to full length: every sample gets ±4 dither, and samples past the
        // recorded ones are dither alone, so a 600-byte final buffer keeps 300 real samples.
        size_t have = std::min(recorded.size(), kAudioBufferBytes) / 2;
        for (size_t i = 0; i < kAudioBufferSamples; ++i) {
            int v = i < have ? sample_at(&recorded[2 * i]) + dither() : dither();
            put_sample(&full[2 * i], static_cast<int16_t>(std::clamp(v, -32767, 32767)));
        }
        leftovers_.push_back(std::move(full));
    }
    close();
}

} // namespace kavox
