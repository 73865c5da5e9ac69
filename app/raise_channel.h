#pragma once

#include <functional>

#include "core/event_loop.h"
#include "core/unique_fd.h"

namespace kavox {

// How a second start reaches the running instance: a Unix-domain socket "kavox.sock" beside
// the instance lock. Every connection to it asks the running instance to come to the front.
class RaiseChannel {
public:
    RaiseChannel() = default;
    ~RaiseChannel();
    RaiseChannel(const RaiseChannel&) = delete;
    RaiseChannel& operator=(const RaiseChannel&) = delete;

    // Only while holding the instance lock: a socket left by an earlier run is replaced.
    bool open(EventLoop& loop, std::function<void()> on_raise);
    void close();
    bool is_open() const { return fd_.valid(); }

    // Asks the instance holding the lock to raise itself; answers whether it was reached.
    static bool raise_running_instance();

private:
    void accept_pending();

    EventLoop* loop_ = nullptr;
    UniqueFd fd_;
    std::function<void()> on_raise_;
};

} // namespace kavox
