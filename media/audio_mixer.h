#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio_capture.h"
#include "media/audio_device.h"
#include "media/audio_playout.h"
#include "media/broadcast_q.h"

namespace kavox {

// What duplex control wants of the devices.
struct DuplexState {
    bool capture_on;
    bool output_open;
    bool operator==(const DuplexState&) const = default;
};

// Talk button up: listen only. Full duplex: both. Half duplex with the button down: the
// card plays out what it still holds, then switches to capture.
DuplexState duplex_decision(bool talk_down, bool full_duplex, int card_queued);

// Adds the streams of all channels into one ring and feeds the sound card from it.
class AudioMixer {
public:
    static constexpr int kRingSlots = 100;
    static constexpr int kMaxCardBuffers = 4;

    // `output` and `capture` may be null; both must outlive the mixer. The audio lock guards
    // them, the ring and the talk flag.
    AudioMixer(AudioPlaybackDevice* output, AudioAquire* capture, std::recursive_mutex& lock);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    void start_thread();
    // Every wait of the thread is bounded (100 ms), so the join is too.
    void stop_thread();

    int new_source();
    void release_source(int source);
    // From a channel's playout buffer (any thread).
    void submit(int source, AudioBytes buffer);
    // The source's buffers mixed and not yet played by the card.
    int unplayed(int source) const;

    // Devices come and go while the mixer and the playout buffers feeding it stay; either
    // may be null.
    void set_capture(AudioAquire* capture);
    void set_output(AudioPlaybackDevice* output);

    void set_talk(bool down);
    void set_full_duplex(bool on);
    bool full_duplex() const;

    // One pass of the thread after its wait; `woken` false after a timeout.
    void step(bool woken);

    int filled() const;
    size_t pending_inputs() const { return input_.count(); }

private:
    struct Source {
        int next = -1; // next write slot, -1 without position
    };

    // Takes back the buffers the card finished; answers how many.
    int reclaim_card();
    void apply_duplex();
    void feed_card();
    void drain_input();
    void change_unplayed(int source, int delta);
    void run();

    AudioPlaybackDevice* output_;
    AudioAquire* capture_;
    std::recursive_mutex& lock_;
    AutoResetEvent wake_;
    BroadcastQ input_;

    std::array<AudioBytes, kRingSlots> ring_;
    std::array<std::vector<int>, kRingSlots> writers_;
    std::deque<std::vector<int>> on_card_; // writers of each buffer the card holds, oldest first
    int read_ = 0;
    int filled_ = 0;
    std::map<int, Source> sources_;
    bool talk_down_ = false;
    bool full_duplex_ = false;

    mutable std::mutex counters_lock_;
    std::map<int, int> unplayed_;
    std::atomic<int> next_source_{0};

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A channel's playout buffer whose device is the mixer.
class AudioMixSend : public AudioOutput {
public:
    AudioMixSend(AudioMixer& mixer, int slots);
    ~AudioMixSend() override;
    int source() const { return source_; }

protected:
    void device_write(AudioBytes buffer) override;
    int device_queued() const override;

private:
    AudioMixer& mixer_;
    int source_;
};

} // namespace kavox
