#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "media/capture_device.h"
#include "media/frame_hand_over.h"

namespace kavox {

// Runs a capture device on its own thread and offers every frame to the hand-over.
class CaptureThread {
public:
    // How long one wait for a frame may take, so a stop is seen within this time.
    static constexpr int kPollMs = 100;

    CaptureThread(CaptureDevice& device, FrameHandOver& hand_over)
        : device_(device), hand_over_(hand_over) {}
    ~CaptureThread() { stop(); }
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    void start();
    // Returns once the thread has ended.
    void stop();
    bool running() const { return thread_.joinable(); }

    // The device failure that ended the thread, if any.
    std::string failure() const;

private:
    void run();

    CaptureDevice& device_;
    FrameHandOver& hand_over_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex failure_lock_;
    std::string failure_;
};

} // namespace kavox
