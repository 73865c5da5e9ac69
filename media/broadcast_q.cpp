/*
 * A mutex-guarded deque of audio buffers with timing fields, paired with a self-clearing event
 * that append sets after releasing the lock. A producer thread appends; the consumer waits on the
 * event, peeks at the head's fields and then removes the head, naming the sequence it peeked so
 * that a mismatch ends the process.
 */
#include "media/broadcast_q.h"

#include "core/fatal.h"

namespace kavox {

void AutoResetEvent::set() {
    {
        MutexLock hold(lock_);
        set_ = true;
    }
    // Notified after the lock is dropped, so the woken waiter need not block on it.
    cv_.notify_one();
}

bool AutoResetEvent::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock hold(lock_);
    // Loops over spurious wakeups until the flag is set or the wait reports the deadline. The flag
    // is cleared either way, so one set wakes one wait.
    while (!set_ && hold.wait_until(cv_, deadline)) {
    }
    bool was_set = set_;
    set_ = false;
    return was_set;
}

BroadcastQ::BroadcastQ(AutoResetEvent* event, size_t limit) : event_(event), limit_(limit) {
    if (!event_) {
        own_event_ = std::make_unique<AutoResetEvent>();
        event_ = own_event_.get();
    }
}

void BroadcastQ::append(AudioBytes buffer, int64_t time, int64_t sequence, int64_t extra) {
    {
        MutexLock hold(lock_);
        entries_.push_back({std::move(buffer), time, sequence, extra});
        // With limit 3, a fourth append drops the oldest entry; limit 0 keeps everything.
        if (limit_ > 0 && entries_.size() > limit_)
            entries_.pop_front();
    }
    event_->set();
}

bool BroadcastQ::peek(int64_t& time, int64_t& sequence, int64_t& extra, size_t& length) const {
    MutexLock hold(lock_);
    if (entries_.empty())
        return false;
    const BroadcastEntry& e = entries_.front();
    time = e.time;
    sequence = e.sequence;
    extra = e.extra;
    length = e.buffer.size();
    return true;
}

bool BroadcastQ::remove(int64_t expected_sequence, BroadcastEntry* out) {
    MutexLock hold(lock_);
    if (entries_.empty())
        return false;
    if (expected_sequence != -1 && entries_.front().sequence != expected_sequence)
        fatal_error("bcast bad remove");
    if (out)
        *out = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

size_t BroadcastQ::count() const {
    MutexLock hold(lock_);
    return entries_.size();
}

} // namespace kavox
