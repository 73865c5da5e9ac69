#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "core/annotated_mutex.h"
#include "media/audio_device.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kavox {

// An ALSA device ("default" reaches the sound server on a desktop): S16 mono 8 kHz, 640-frame
// periods. A thread per open device moves the data; under-runs and over-runs are recovered,
// and an error that cannot be recovered (the sound server went away) marks the device failed.
// Open, close, start and stop come from one thread; the device's thread only moves data.
class AlsaPlaybackDevice : public AudioPlaybackDevice {
public:
    explicit AlsaPlaybackDevice(std::string name) : name_(std::move(name)) {}
    ~AlsaPlaybackDevice() override { close(); }
    bool open() override;
    void close() override;
    bool is_open() const override { return pcm_ != nullptr; }
    void write(AudioBytes buffer) override;
    int reclaim() override { return done_.exchange(0); }
    int queued() override { return queued_.load(); }
    bool failed() const override { return failed_; }

private:
    void run() KAVOX_EXCLUDES(lock_);
    // False when the device failed.
    bool play(const AudioBytes& buffer);
    // Counts the buffers the device has played since the last look (the device's thread).
    void finish_played();
    void finish(int buffers);

    std::string name_;
    snd_pcm_t* pcm_ = nullptr;
    Mutex lock_;
    std::condition_variable cv_;
    std::deque<AudioBytes> pending_ KAVOX_GUARDED_BY(lock_);
    std::atomic<bool> stop_{false}; // set under lock_, so the waiting thread cannot miss it
    std::atomic<int> queued_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> failed_{false};
    std::thread thread_;
    // The device's thread's own: frames written, and where each buffer on the device ends.
    int64_t written_frames_ = 0;
    std::deque<int64_t> on_device_;
};

class AlsaCaptureDevice : public AudioCaptureDevice {
public:
    explicit AlsaCaptureDevice(std::string name) : name_(std::move(name)) {}
    ~AlsaCaptureDevice() override { close(); }
    bool open() override;
    void close() override;
    bool is_open() const override { return pcm_ != nullptr; }
    bool start() override;
    void stop() override;
    bool ready() override;
    bool take(AudioBytes& out) override;
    bool failed() const override { return failed_; }

private:
    void run();

    std::string name_;
    snd_pcm_t* pcm_ = nullptr;
    Mutex lock_;
    std::deque<AudioBytes> done_ KAVOX_GUARDED_BY(lock_);
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

} // namespace kavox
