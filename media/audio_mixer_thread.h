#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "core/annotated_mutex.h"
#include "media/audio_mixer.h"

namespace kavox {

// Runs a mixer's steps on a thread of its own. The thread shares the mixer, so one that cannot
// be stopped in time (a device call that hangs) keeps alive everything it still uses.
class AudioMixerThread {
public:
    static constexpr std::chrono::milliseconds kStopLimit = std::chrono::seconds(20);

    explicit AudioMixerThread(std::shared_ptr<AudioMixer> mixer);
    ~AudioMixerThread() { stop(); }
    AudioMixerThread(const AudioMixerThread&) = delete;
    AudioMixerThread& operator=(const AudioMixerThread&) = delete;

    void start();
    // True when the thread ended within `limit`; otherwise it is logged and left running.
    bool stop(std::chrono::milliseconds limit = kStopLimit);

private:
    struct Finish {
        std::atomic<bool> stop{false};
        Mutex lock;
        std::condition_variable cv;
        bool done KAVOX_GUARDED_BY(lock) = false;
    };
    static void run(const std::shared_ptr<AudioMixer>& mixer, Finish& finish);

    std::shared_ptr<AudioMixer> mixer_;
    std::shared_ptr<Finish> finish_;
    std::thread thread_;
};

} // namespace kavox
