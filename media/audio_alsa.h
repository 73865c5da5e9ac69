#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "media/audio_device.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kavox {

// The "default" ALSA device (reaching PulseAudio or PipeWire on a desktop): S16 mono 8 kHz,
// 640-frame periods. A thread per open device moves the data; under-runs and over-runs are
// recovered.
class AlsaPlaybackDevice : public AudioPlaybackDevice {
public:
    ~AlsaPlaybackDevice() override { close(); }
    bool open() override;
    void close() override;
    bool is_open() const override { return pcm_ != nullptr; }
    void write(AudioBytes buffer) override;
    int reclaim() override { return done_.exchange(0); }
    int queued() override { return queued_.load(); }

private:
    void run();

    snd_pcm_t* pcm_ = nullptr;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<AudioBytes> pending_;
    std::atomic<int> queued_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class AlsaCaptureDevice : public AudioCaptureDevice {
public:
    ~AlsaCaptureDevice() override { close(); }
    bool open() override;
    void close() override;
    bool is_open() const override { return pcm_ != nullptr; }
    bool start() override;
    void stop() override;
    bool ready() override;
    bool take(AudioBytes& out) override;

private:
    void run();

    snd_pcm_t* pcm_ = nullptr;
    std::mutex lock_;
    std::deque<AudioBytes> done_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kavox
