#pragma once

#include <cstdint>
#include <functional>

namespace kavox {

// What drives the core: an idle tick run whenever no event is pending (and again at once
// while it reports work), periodic timers, descriptor readiness, and tasks posted from
// other threads. The headless loop is PollLoop; the desktop program has its own.
class EventLoop {
public:
    using IdleTick = std::function<bool()>; // true: call me again at once
    using TimerAction = std::function<void()>;
    using FdAction = std::function<void(int fd, bool readable, bool writable)>;
    using Task = std::function<void()>;

    virtual ~EventLoop() = default;

    virtual void set_idle_tick(IdleTick tick) = 0;
    // Returns an id for remove_timer.
    virtual int add_timer(uint32_t interval_ms, TimerAction action) = 0;
    virtual void remove_timer(int id) = 0;
    // Replaces any earlier watch of the same descriptor; no interest in either direction
    // keeps the descriptor out of the wait entirely.
    virtual void watch_fd(int fd, bool want_read, bool want_write, FdAction action) = 0;
    virtual void unwatch_fd(int fd) = 0;
    // Thread-safe: runs the task on the loop's thread.
    virtual void post(Task task) = 0;
    // Runs until quit(); quit() is thread-safe.
    virtual void run() = 0;
    virtual void quit() = 0;
};

} // namespace kavox
