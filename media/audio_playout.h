#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/audio_converter.h"
#include "media/audio_format.h"
#include "media/playout_backlog.h"

namespace kavox {

// Playout buffer: puts received packets back into sequence order, fills gaps with silence,
// decodes ahead lazily and releases the audio to its device after the buffering delay.
// Sequence numbers are the peer's: all arithmetic on them saturates at 64 bits.
class AudioOutput {
public:
    explicit AudioOutput(int slots);
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // One received packet. `decoder` (may be null for PCM) turns it into samples when it is
    // played or decoded ahead; empty data is a placeholder that plays as silence.
    void add_packet(AudioBytes data, int64_t sequence, AudioConverter* decoder);
    // Slot count; 0 means 1. Only while not buffering; negative is a fault in the caller.
    void set_depth(int slots);
    // Plays out when the delay has run; call often (the call engine's timer).
    void poll();
    // Drops everything and forgets the sequence base.
    void reset();

    int slots() const { return static_cast<int>(slots_.size()); }
    int depth() const { return depth_; }
    bool buffering() const { return buffering_; }
    int buffered() const { return buffered_; }
    std::optional<int64_t> base() const { return base_; }
    // Received buffers handed to the device (the silence filling gaps is not counted).
    int64_t played() const { return played_; }
    // Buffers dropped to catch up with a device that fell behind.
    int64_t dropped_behind() const { return backlog_.dropped(); }
    // Missing packets whose gap the decoder filled instead of silence.
    int64_t concealed() const { return concealed_; }

    // After this many consecutive packets too old to play, the stream is taken to have
    // restarted (a peer reset or one far-away number moved the base): the next packet
    // starts afresh.
    static constexpr int kResyncAfterStale = 8;

protected:
    // The device: takes one 1280-byte buffer to play.
    virtual void device_write(AudioBytes buffer) = 0;
    // Buffers handed to the device and not yet played.
    virtual int device_queued() const = 0;

private:
    struct Slot {
        AudioBytes data;
        AudioConverter* decoder = nullptr;
        bool filled = false;
        bool decoded = false;
    };

    void store(int64_t slot, AudioBytes data, AudioConverter* decoder);
    void decode(Slot& slot);
    void decode_ahead();
    void play_out();
    // What plays for the empty slot `gap`; `last` is the last filled slot.
    AudioBytes conceal_gap(int gap, int last);
    // Stores the packet or drops a duplicate (true); false when it is too old to play, in
    // which case `data` is left for the caller.
    bool place(AudioBytes& data, int64_t sequence, AudioConverter* decoder);
    void start_timer(int64_t ms);
    void clear_slots();

    std::vector<Slot> slots_;
    int depth_;
    std::optional<int64_t> base_;
    int64_t last_played_ = 0;
    bool buffering_ = false;
    int buffered_ = 0;
    int stale_run_ = 0;
    int64_t played_ = 0;
    PlayoutBacklog backlog_;
    int64_t logged_dropped_ = 0;
    int64_t concealed_ = 0;
    bool timer_running_ = false;
    uint32_t timer_start_ = 0;
    int64_t timer_ms_ = 0;
};

} // namespace kavox
