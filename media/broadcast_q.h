#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/annotated_mutex.h"
#include "media/audio_format.h"

namespace kavox {

// An event that wakes one waiter and clears itself.
class AutoResetEvent {
public:
    void set() KAVOX_EXCLUDES(lock_);
    // True when the event was set within the timeout (and clears it).
    bool wait_for(std::chrono::milliseconds timeout) KAVOX_EXCLUDES(lock_);

private:
    Mutex lock_;
    std::condition_variable cv_;
    bool set_ KAVOX_GUARDED_BY(lock_) = false;
};

struct BroadcastEntry {
    AudioBytes buffer;
    int64_t time = 0;
    int64_t sequence = 0;
    int64_t extra = 0;
};

// A locked queue of buffers that signals its event on every append: the hand-off between an
// audio thread and its consumer.
class BroadcastQ {
public:
    // A supplied event replaces the queue's own, so one waiter can watch several sources. A
    // queue with a limit keeps the newest `limit` entries, so a stalled consumer costs no more.
    explicit BroadcastQ(AutoResetEvent* event = nullptr, size_t limit = 0);

    void append(AudioBytes buffer, int64_t time, int64_t sequence, int64_t extra)
        KAVOX_EXCLUDES(lock_);
    // The head without its buffer; false when empty.
    bool peek(int64_t& time, int64_t& sequence, int64_t& extra, size_t& length) const
        KAVOX_EXCLUDES(lock_);
    // Removes the head; `expected_sequence` -1 takes any, anything else must match the head
    // (a mismatch is a fault in the caller).
    bool remove(int64_t expected_sequence, BroadcastEntry* out = nullptr) KAVOX_EXCLUDES(lock_);
    size_t count() const KAVOX_EXCLUDES(lock_);
    AutoResetEvent& event() { return *event_; }

private:
    mutable Mutex lock_;
    std::unique_ptr<AutoResetEvent> own_event_;
    AutoResetEvent* event_;
    size_t limit_;
    std::deque<BroadcastEntry> entries_ KAVOX_GUARDED_BY(lock_);
};

} // namespace kavox
