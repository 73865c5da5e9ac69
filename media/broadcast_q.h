#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "media/audio_format.h"

namespace kavox {

// An event that wakes one waiter and clears itself.
class AutoResetEvent {
public:
    void set();
    // True when the event was set within the timeout (and clears it).
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool set_ = false;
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
    // With a shared lock every operation runs inside it; it is recursive because producers
    // append while already holding it. A supplied event replaces the queue's own, so one
    // waiter can watch several sources.
    explicit BroadcastQ(std::recursive_mutex* shared_lock = nullptr,
                        AutoResetEvent* event = nullptr);

    void append(AudioBytes buffer, int64_t time, int64_t sequence, int64_t extra);
    // The head without its buffer; false when empty.
    bool peek(int64_t& time, int64_t& sequence, int64_t& extra, size_t& length) const;
    // Removes the head; `expected_sequence` -1 takes any, anything else must match the head
    // (a mismatch is a fault in the caller).
    bool remove(int64_t expected_sequence, BroadcastEntry* out = nullptr);
    size_t count() const;
    AutoResetEvent& event() { return *event_; }

private:
    std::recursive_mutex& lock() const { return *lock_; }

    mutable std::recursive_mutex own_lock_;
    std::recursive_mutex* lock_;
    std::unique_ptr<AutoResetEvent> own_event_;
    AutoResetEvent* event_;
    std::deque<BroadcastEntry> entries_;
};

} // namespace kavox
