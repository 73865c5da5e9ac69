/*
 * Holds at most one frame between the capture and window threads. offer copies the frame into the
 * slot and wakes waiters, and take swaps the slot out. flush or closing discards the waiting
 * frame.
 */
#include "media/frame_hand_over.h"

#include <cstring>

namespace kavox {

bool FrameHandOver::offer(const std::uint8_t* bytes, std::size_t size, std::uint32_t capture_ms) {
    std::unique_lock hold(lock_);
    if (closed_ || waiting_) {
        ++dropped_;
        return false;
    }
    // After a take the slot holds the caller's previous vector, so this resize reuses that storage
    // instead of allocating.
    slot_.resize(size);
    if (size)
        std::memcpy(slot_.data(), bytes, size);
    capture_ms_ = capture_ms;
    waiting_ = true;
    hold.unlock();
    arrived_.notify_all();
    return true;
}

bool FrameHandOver::has_frame() {
    std::lock_guard hold(lock_);
    return waiting_;
}

bool FrameHandOver::take(std::vector<std::uint8_t>& bytes, std::uint32_t& capture_ms) {
    std::lock_guard hold(lock_);
    if (!waiting_)
        return false;
    bytes.swap(slot_);
    capture_ms = capture_ms_;
    waiting_ = false;
    return true;
}

void FrameHandOver::flush() {
    std::lock_guard hold(lock_);
    waiting_ = false;
}

void FrameHandOver::set_closed(bool closed) {
    std::lock_guard hold(lock_);
    closed_ = closed;
    if (closed)
        waiting_ = false;
}

bool FrameHandOver::wait_for_frame(std::chrono::milliseconds timeout) {
    std::unique_lock hold(lock_);
    // The predicate absorbs spurious wakeups, so the result is true only when a frame is actually
    // waiting.
    return arrived_.wait_for(hold, timeout, [this] { return waiting_; });
}

std::uint64_t FrameHandOver::dropped() const {
    return dropped_;
}

} // namespace kavox
