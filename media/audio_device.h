#pragma once

#include <functional>
#include <memory>
#include <string>

#include "media/audio_format.h"

namespace kavox {

// The sound card's output side. Every buffer written is counted exactly once by reclaim(),
// whether it was played, dropped because the device was closed, or discarded by close().
class AudioPlaybackDevice {
public:
    virtual ~AudioPlaybackDevice() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual void write(AudioBytes buffer) = 0;
    // Buffers finished since the last call.
    virtual int reclaim() = 0;
    // Buffers written and not yet finished.
    virtual int queued() = 0;
    // The device stopped working (its sound server went away); only closing helps.
    virtual bool failed() const { return false; }
    // Called on the device's own thread when a buffer finishes; it may only signal. Set it
    // before open(): the device's thread reads it without a lock.
    void set_done_notify(std::function<void()> notify) { done_notify_ = std::move(notify); }

protected:
    std::function<void()> done_notify_;
};

// The sound card's input side: records 80 ms buffers while started.
class AudioCaptureDevice {
public:
    virtual ~AudioCaptureDevice() = default;
    virtual bool open() = 0;
    // Discards anything not yet taken.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual bool start() = 0;
    // Ends recording; what was recorded of the current buffer is then available as a short
    // final buffer.
    virtual void stop() = 0;
    // Whether a finished buffer is waiting.
    virtual bool ready() = 0;
    // The oldest finished buffer; false when none.
    virtual bool take(AudioBytes& out) = 0;
    // The device stopped working (its sound server went away); only closing helps.
    virtual bool failed() const { return false; }
};

// Where audio goes: the sound card, or WAV files on the injectable clock.
struct AudioBackend {
    enum class Kind { alsa, file } kind = Kind::alsa;
    std::string capture_wav;                // file: empty records silence
    std::string playback_wav;               // file: empty discards (timing is kept)
    std::string capture_device = "default"; // alsa: the PCM names
    std::string playback_device = "default";
};

std::unique_ptr<AudioPlaybackDevice> make_playback_device(const AudioBackend& backend);
std::unique_ptr<AudioCaptureDevice> make_capture_device(const AudioBackend& backend);

} // namespace kavox
