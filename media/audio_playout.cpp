/*
 * Reorders one peer's audio packets by sequence number and releases them to a device. A packet
 * goes through add_packet and place() into a slot at index sequence minus base_. play_out() later
 * writes every slot up to the last filled one, concealing or silencing the gaps, clears the slots
 * and moves base_ past what it played. Timing comes from a millisecond timer that poll() checks,
 * so poll() must be called regularly. The derived class supplies device_write and device_queued.
 */
#include "media/audio_playout.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/kt_log.h"

namespace kavox {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// On overflow the true difference lies beyond int64, so its sign follows a > b; for example, max
// minus -1 yields kMax.
int64_t sat_sub(int64_t a, int64_t b) {
    int64_t d;
    if (__builtin_sub_overflow(a, b, &d))
        return a > b ? kMax : kMin;
    return d;
}

// An overflowing sum has the sign of b, so the result saturates toward that side.
int64_t sat_add(int64_t a, int64_t b) {
    int64_t s;
    if (__builtin_add_overflow(a, b, &s))
        return b > 0 ? kMax : kMin;
    return s;
}

} // namespace

AudioOutput::AudioOutput(int slots) : slots_(std::max(1, slots)), depth_(slots_.size()) {}

void AudioOutput::set_depth(int slots) {
    if (slots < 0)
        fatal_error("negative buf change");
    if (buffering_)
        return;
    // Replaces every slot and drops anything still held; a value of 0 still leaves one slot.
    slots_.assign(std::max(1, slots), Slot{});
    depth_ = static_cast<int>(slots_.size());
    buffered_ = 0;
}

void AudioOutput::reset() {
    clear_slots();
    base_.reset();
    buffering_ = false;
    timer_running_ = false;
    stale_run_ = 0;
}

void AudioOutput::clear_slots() {
    for (Slot& s : slots_)
        s = Slot{};
    buffered_ = 0;
}

void AudioOutput::start_timer(int64_t ms) {
    timer_running_ = true;
    timer_start_ = ms_now();
    timer_ms_ = ms;
}

void AudioOutput::add_packet(AudioBytes data, int64_t s, AudioConverter* decoder) {
    if (place(data, s, decoder))
        return;
    // A lone stale packet is dropped; only a run of kResyncAfterStale stale packets with no stored
    // packet between them, since store() resets the run, leads to a resync.
    if (++stale_run_ < kResyncAfterStale)
        return;
    // The stream restarted: play what is held and begin afresh at this packet. A packet
    // that is stale even against a fresh base (the lowest number there is) stays dropped.
    stale_run_ = 0;
    if (buffered_ > 0)
        play_out();
    base_.reset();
    buffering_ = false;
    // base_ was just cleared, so this place() adopts s as the new base and stores the packet
    // unless buffering starts.
    place(data, s, decoder);
}

bool AudioOutput::place(AudioBytes& data, int64_t s, AudioConverter* decoder) {
    int n = slots();
    // The first packet after a reset fixes the base and treats the number just before it as
    // already played.
    if (!base_) {
        base_ = s;
        last_played_ = sat_sub(s, 1);
    }
    if (sat_sub(s, *base_) < 0)
        return false;

    // Buffering starts when the device holds one buffer or fewer, which means it is close to
    // running dry. Depth is raised to every slot and the delay grows by 80 ms for each extra slot,
    // or a fresh timer starts for n slots.
    if (!buffering_ && device_queued() <= 1) {
        int old_depth = depth_;
        buffering_ = true;
        depth_ = n;
        if (timer_running_)
            timer_ms_ += int64_t(n - old_depth) * kAudioBufferMs;
        else
            start_timer(int64_t(n) * kAudioBufferMs);
        // When the slots are empty, the packet is placed relative to what was last played, so gaps
        // stay audible. With last_played_ 10 and s 13, base becomes 11 and the packet goes into
        // slot 2. If it lies depth or more ahead, it starts at slot 0 instead.
        if (buffered_ == 0) {
            int64_t ahead = sat_sub(s, last_played_);
            if (ahead <= 0)
                return false;
            base_ = sat_add(last_played_, 1);
            if (ahead - 1 >= depth_) {
                base_ = s;
                store(0, std::move(data), decoder);
            } else {
                store(ahead - 1, std::move(data), decoder);
            }
            decode_ahead();
            return true;
        }
    }

    // Within depth the packet fills its own slot, and a second copy of a filled slot is dropped
    // while still counting as handled.
    int64_t k = sat_sub(s, *base_);
    if (k < depth_) {
        if (slots_[k].filled)
            return true; // duplicate
        store(k, std::move(data), decoder);
    } else {
        // A packet beyond the window flushes everything first; play_out() sets last_played_ and
        // depth to half the slots. With 10 slots, last_played_ 24 and s 27, ahead is 2, so base
        // becomes 25 and the packet goes into slot 2. Farther packets rebase at s.
        int64_t gap = k - depth_;
        play_out();
        int half = n / 2;
        int64_t ahead = sat_sub(sat_sub(s, last_played_), 1);
        if (ahead >= 0 && ahead < half && gap < half) {
            base_ = sat_add(last_played_, 1);
            store(ahead, std::move(data), decoder);
        } else {
            base_ = s;
            store(0, std::move(data), decoder);
        }
        buffering_ = false;
        start_timer(int64_t(half) * kAudioBufferMs);
    }
    decode_ahead();
    return true;
}

void AudioOutput::store(int64_t slot, AudioBytes data, AudioConverter* decoder) {
    Slot& s = slots_[slot];
    s.data = std::move(data);
    s.decoder = decoder;
    s.filled = true;
    s.decoded = false;
    ++buffered_;
    stale_run_ = 0;
}

void AudioOutput::decode(Slot& slot) {
    if (slot.decoder && !slot.data.empty()) {
        AudioBytes pcm;
        // A rejected packet has nothing to play: it becomes silence.
        if (!slot.decoder->convert(slot.data, pcm))
            pcm.clear();
        slot.data = std::move(pcm);
    }
    normalise_audio_buffer(slot.data);
    slot.decoded = true;
}

void AudioOutput::decode_ahead() {
    // Decodes only the contiguous filled run from slot 0; slots past the first gap wait until they
    // are played.
    for (int i = 0; i < depth_ && slots_[i].filled; ++i)
        if (!slots_[i].decoded)
            decode(slots_[i]);
}

void AudioOutput::play_out() {
    // Slots after the last filled one are not written, so trailing empties produce no silence.
    int last = -1;
    for (int i = 0; i < slots(); ++i)
        if (slots_[i].filled)
            last = i;
    for (int i = 0; i <= last; ++i) {
        Slot& slot = slots_[i];
        last_played_ = sat_add(*base_, i);
        if (slot.filled && !slot.decoded)
            decode(slot);
        AudioBytes buffer = slot.filled ? std::move(slot.data) : conceal_gap(i, last);
        // The backlog may discard this buffer when the device already holds too much, and a
        // discarded buffer is not counted in played_.
        if (backlog_.drop_next(device_queued(), slots(), buffer))
            continue;
        device_write(std::move(buffer));
        if (slot.filled)
            ++played_;
    }
    // One line per catch-up, when it is over.
    if (!backlog_.catching_up() && backlog_.dropped() > logged_dropped_) {
        core_log().write("audio playout caught up with a device that fell behind: ",
                         std::to_string(backlog_.dropped() - logged_dropped_).c_str(),
                         " buffers dropped\n");
        logged_dropped_ = backlog_.dropped();
    }
    clear_slots();
    buffering_ = false;
    // After a flush the buffer runs at half its slots until the device next runs low.
    depth_ = slots() / 2;
    start_timer(int64_t(depth_) * kAudioBufferMs);
    base_ = sat_add(last_played_, 1);
}

AudioBytes AudioOutput::conceal_gap(int gap, int last) {
    // The decoder of the packet after the gap fills it when its coding can conceal; the
    // others leave silence.
    int next = gap + 1;
    // Finds the next filled slot after the gap; the coder gets the packet's bytes as redundancy
    // only when that slot directly follows the gap.
    while (next <= last && !slots_[next].filled)
        ++next;
    if (next <= last && slots_[next].decoder && !slots_[next].decoded) {
        const Slot& after = slots_[next];
        std::span<const uint8_t> redundancy;
        if (next == gap + 1)
            redundancy = after.data;
        AudioBytes pcm;
        if (after.decoder->conceal(redundancy, pcm)) {
            normalise_audio_buffer(pcm);
            ++concealed_;
            return pcm;
        }
    }
    return AudioBytes(kAudioBufferBytes, 0);
}

void AudioOutput::poll() {
    // Once the delay has run, the timer stops, and held audio plays out; play_out() then starts a
    // new half-depth timer.
    if (!timer_running_ || ms_diff(ms_now(), timer_start_) < timer_ms_)
        return;
    timer_running_ = false;
    if (buffered_ > 0)
        play_out();
}

} // namespace kavox
