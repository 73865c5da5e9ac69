#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kavox {

// Passes frames from the capture thread to the window thread. One frame waits at a time:
// a frame that arrives while one waits is dropped. The window side holds the lock only for
// a flag or a swap, so the capture side waits at most that long.
class FrameHandOver {
public:
    // Capture thread. True when the frame was kept.
    bool offer(const std::uint8_t* bytes, std::size_t size, std::uint32_t capture_ms);

    bool has_frame();
    // Moves the waiting frame into `bytes` (whose storage is reused for the next frame).
    bool take(std::vector<std::uint8_t>& bytes, std::uint32_t& capture_ms);
    void flush();
    // While closed every frame is dropped (a stopping source).
    void set_closed(bool closed);
    // Waits until a frame waits or the timeout passes.
    bool wait_for_frame(std::chrono::milliseconds timeout);

    std::uint64_t dropped() const;

private:
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::uint8_t> slot_;
    std::uint32_t capture_ms_ = 0;
    bool waiting_ = false;
    bool closed_ = false;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace kavox
