#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "core/event_loop.h"
#include "core/unique_fd.h"

namespace kavox {

// Headless event loop on poll(2). Blocks only while the idle tick has no work, so an
// idle program uses no CPU.
class PollLoop final : public EventLoop {
public:
    PollLoop();

    void set_idle_tick(IdleTick tick) override;
    int add_timer(uint32_t interval_ms, TimerAction action) override;
    void remove_timer(int id) override;
    void watch_fd(int fd, bool want_read, bool want_write, FdAction action) override;
    void unwatch_fd(int fd) override;
    void post(Task task) override;
    void run() override;
    void quit() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds interval;
        Clock::time_point due;
        TimerAction action;
    };
    struct Watch {
        bool want_read;
        bool want_write;
        FdAction action;
    };

    // Waits at most `timeout_ms` (-1: until an event) and dispatches what arrived.
    // Answers whether anything was dispatched.
    bool wait_and_dispatch(int timeout_ms);
    bool run_due_timers();
    bool run_posted_tasks();
    int ms_until_next_timer() const;

    IdleTick tick_;
    std::map<int, Timer> timers_;
    int next_timer_id_ = 1;
    std::map<int, Watch> watches_;
    UniqueFd wake_fd_; // eventfd: posts and quit wake the wait
    std::mutex posted_mutex_;
    std::vector<Task> posted_;
    bool quit_requested_ = false; // guarded by posted_mutex_
};

} // namespace kavox
