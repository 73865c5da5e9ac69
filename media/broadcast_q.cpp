#include "media/broadcast_q.h"

#include "core/fatal.h"

namespace kavox {

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        set_ = true;
    }
    cv_.notify_one();
}

bool AutoResetEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    bool was_set = cv_.wait_for(hold, timeout, [this] { return set_; });
    set_ = false;
    return was_set;
}

BroadcastQ::BroadcastQ(std::recursive_mutex* shared_lock, AutoResetEvent* event)
    : lock_(shared_lock ? shared_lock : &own_lock_), event_(event) {
    if (!event_) {
        own_event_ = std::make_unique<AutoResetEvent>();
        event_ = own_event_.get();
    }
}

void BroadcastQ::append(AudioBytes buffer, int64_t time, int64_t sequence, int64_t extra) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock());
        entries_.push_back({std::move(buffer), time, sequence, extra});
    }
    event_->set();
}

bool BroadcastQ::peek(int64_t& time, int64_t& sequence, int64_t& extra, size_t& length) const {
    std::lock_guard<std::recursive_mutex> hold(lock());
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
    std::lock_guard<std::recursive_mutex> hold(lock());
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
    std::lock_guard<std::recursive_mutex> hold(lock());
    return entries_.size();
}

} // namespace kavox
