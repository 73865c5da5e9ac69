/*
 * Owns the thread that polls a CaptureDevice until it is stopped or the device fails, recording
 * the failure text under failure_lock_ for the window thread to read.
 */
#include "media/capture_thread.h"

#include "core/clock.h"
#include "core/kt_log.h"

namespace kavox {

void CaptureThread::start() {
    // Any running thread is joined first, so start also restarts; the old failure is cleared.
    stop();
    stopping_ = false;
    {
        std::lock_guard hold(failure_lock_);
        failure_.clear();
    }
    thread_ = std::thread([this] { run(); });
}

void CaptureThread::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::string CaptureThread::failure() const {
    std::lock_guard hold(failure_lock_);
    return failure_;
}

void CaptureThread::run() {
    auto sink = [this](const std::uint8_t* bytes, std::size_t size) {
        // Frames that arrive while a stop is under way are dropped.
        if (!stopping_)
            hand_over_.offer(bytes, size, ms_now());
    };
    std::string error;
    while (!stopping_) {
        if (device_.next_frame(kPollMs, sink, error) < 0) {
            core_log().write("video capture error: ", error.c_str(), "\n");
            std::lock_guard hold(failure_lock_);
            failure_ = error;
            return;
        }
    }
}

} // namespace kavox
