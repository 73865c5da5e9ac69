#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/annotated_mutex.h"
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
//
// The ring, the devices and the flags belong to the thread that runs step() (the mixer
// thread); nothing else touches them. Other threads talk to it through the command queue
// (the setters below), the input queue (submit) and read results from queues (captured(),
// take_failure()) and the per-source counters, none of whose locks is held during device work.
class AudioMixer {
public:
    static constexpr int kRingSlots = 100;
    static constexpr int kMaxCardBuffers = 4;
    // Captured buffers kept for a window thread that is late: 5 s.
    static constexpr size_t kCapturedLimit = 64;
    static constexpr auto kWait = std::chrono::milliseconds(100);
    // While capturing, how often the capture device is looked at.
    static constexpr auto kCaptureWait = std::chrono::milliseconds(10);

    AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Any thread. Commands apply at the start of the next step, in order.
    int new_source();
    void release_source(int source);
    void set_capture(std::unique_ptr<AudioAquire> capture);
    void set_output(std::unique_ptr<AudioPlaybackDevice> output);
    void set_talk(bool down);
    void set_full_duplex(bool on);
    // From a channel's playout buffer.
    void submit(int source, AudioBytes buffer);
    // The source's buffers mixed and not yet played by the card.
    int unplayed(int source) const KAVOX_EXCLUDES(counters_lock_);
    // Some source has sound mixed and not yet played: the speaker lamp.
    bool playing() const KAVOX_EXCLUDES(counters_lock_);
    // Captured buffers (time: the capture stamp), oldest first.
    BroadcastQ& captured() { return captured_; }
    // A device that stopped working, once: the text for the user.
    bool take_failure(std::string& text) KAVOX_EXCLUDES(failure_lock_);
    // Sets the mixer's wake event: a device's buffer-done notification.
    std::function<void()> waker() {
        return [this] { wake_.set(); };
    }
    AutoResetEvent& wake() { return wake_; }

    // The mixer thread: one pass after its wait; `woken` false after a timeout.
    void step(bool woken);
    // How long the mixer thread may wait before its next step.
    std::chrono::milliseconds wait_time() const;
    int filled() const { return filled_; }
    size_t pending_inputs() const { return input_.count(); }

private:
    struct Command {
        enum class Kind { talk, full_duplex, output, capture, add_source, remove_source };
        Kind kind;
        bool on = false;
        int source = 0;
        std::unique_ptr<AudioPlaybackDevice> output;
        std::unique_ptr<AudioAquire> capture;
    };
    struct Source {
        int next = -1; // next write slot, -1 without position
    };

    void post(Command command) KAVOX_EXCLUDES(commands_lock_);
    void apply_commands() KAVOX_EXCLUDES(commands_lock_);
    void replace_output(std::unique_ptr<AudioPlaybackDevice> output);
    void replace_capture(std::unique_ptr<AudioAquire> capture);
    void drop_failed_devices();
    void report_failure(const char* text) KAVOX_EXCLUDES(failure_lock_);
    // Takes back the buffers the card finished; answers how many.
    int reclaim_card();
    void apply_duplex();
    void pull_capture();
    void feed_card();
    void drain_input();
    void change_unplayed(int source, int delta) KAVOX_EXCLUDES(counters_lock_);

    AutoResetEvent wake_;
    BroadcastQ input_;
    BroadcastQ captured_;

    mutable Mutex commands_lock_;
    std::deque<Command> commands_ KAVOX_GUARDED_BY(commands_lock_);

    mutable Mutex counters_lock_;
    std::map<int, int> unplayed_ KAVOX_GUARDED_BY(counters_lock_);
    std::atomic<int> next_source_{0};

    Mutex failure_lock_;
    std::deque<std::string> failures_ KAVOX_GUARDED_BY(failure_lock_);

    // The mixer thread's own state. The devices are declared last so that they go first: their
    // threads may still call the waker until they are closed.
    std::array<AudioBytes, kRingSlots> ring_;
    std::array<std::vector<int>, kRingSlots> writers_;
    std::deque<std::vector<int>> on_card_; // writers of each buffer the card holds, oldest first
    int read_ = 0;
    int filled_ = 0;
    std::map<int, Source> sources_;
    bool talk_down_ = false;
    bool full_duplex_ = false;
    bool failure_reported_ = false;
    std::unique_ptr<AudioAquire> capture_;
    std::unique_ptr<AudioPlaybackDevice> output_;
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
