/*
 * Runs callbacks for file descriptors, repeating timers and posted tasks, all on the thread that
 * calls run(). Each wait polls the eventfd plus every watched descriptor. It then dispatches ready
 * descriptors, drains posted tasks and fires due timers, in that order. post() and quit() change
 * posted_ and quit_requested_ under the mutex and write to the eventfd, so a blocked poll returns
 * at once. run() alternates the idle tick with one wait, which sleeps until the next timer only
 * when the tick reports no more work.
 */
#include "core/poll_loop.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>

#include "core/fatal.h"

namespace kavox {

PollLoop::PollLoop() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_fd_.valid())
        fatal_error("can't create event loop wake-up");
}

void PollLoop::set_idle_tick(IdleTick tick) {
    tick_ = std::move(tick);
}

int PollLoop::add_timer(uint32_t interval_ms, TimerAction action) {
    auto interval = std::chrono::milliseconds(interval_ms);
    // Ids start at 1 and are never reused; the first firing comes one interval after now.
    int id = next_timer_id_++;
    timers_[id] = Timer{interval, Clock::now() + interval, std::move(action)};
    return id;
}

void PollLoop::remove_timer(int id) {
    timers_.erase(id);
}

void PollLoop::watch_fd(int fd, bool want_read, bool want_write, FdAction action) {
    watches_[fd] = Watch{want_read, want_write, std::move(action)};
}

void PollLoop::unwatch_fd(int fd) {
    watches_.erase(fd);
}

void PollLoop::post(Task task) {
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(task));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

void PollLoop::quit() {
    {
        std::lock_guard lock(posted_mutex_);
        quit_requested_ = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

void PollLoop::run() {
    // Everything already pending is dispatched before the first tick.
    while (wait_and_dispatch(0)) {
    }
    for (;;) {
        {
            std::lock_guard lock(posted_mutex_);
            if (quit_requested_) {
                quit_requested_ = false;
                return;
            }
        }
        bool more_work = tick_ && tick_();
        // One poll between ticks: a call ticks a hundred times a second, and a second poll
        // after each wake-up found nothing new.
        wait_and_dispatch(more_work ? 0 : ms_until_next_timer());
    }
}

int PollLoop::ms_until_next_timer() const {
    if (timers_.empty())
        return -1;
    auto next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_)
        next = std::min(next, timer.due);
    // Rounded up so poll never wakes just before the timer is due: 2.3 ms left waits 3 ms, and an
    // overdue timer gives 0.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, INT32_MAX));
}

bool PollLoop::wait_and_dispatch(int timeout_ms) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_.get(), POLLIN, 0});
    for (const auto& [fd, watch] : watches_) {
        short events = (watch.want_read ? POLLIN : 0) | (watch.want_write ? POLLOUT : 0);
        if (events)
            fds.push_back({fd, events, 0});
    }
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR)
        fatal_error("poll failed");

    bool dispatched = false;
    if (ready > 0) {
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading resets the eventfd counter to zero, so the next poll can block again.
            [[maybe_unused]] ssize_t n = ::read(wake_fd_.get(), &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // A previous action may have dropped or replaced this watch.
            auto it = watches_.find(fds[i].fd);
            if (it == watches_.end())
                continue;
            // An error, hangup or invalid fd is reported as both readable and writable, so the
            // action meets the failure on its own read or write.
            bool failed = fds[i].revents & (POLLERR | POLLHUP | POLLNVAL);
            bool readable = (fds[i].revents & POLLIN) || failed;
            bool writable = (fds[i].revents & POLLOUT) || failed;
            // Copied before the call, because the action may erase or replace its own watch and
            // destroy the function that is running.
            FdAction action = it->second.action;
            action(fds[i].fd, readable, writable);
            dispatched = true;
        }
    }
    dispatched |= run_posted_tasks();
    dispatched |= run_due_timers();
    return dispatched;
}

bool PollLoop::run_posted_tasks() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(posted_mutex_);
        // Swapped out under the lock and run without it, so a task may post again; those tasks run
        // on the next pass.
        tasks.swap(posted_);
    }
    for (auto& task : tasks)
        task();
    return !tasks.empty();
}

bool PollLoop::run_due_timers() {
    auto now = Clock::now();
    std::vector<int> due;
    for (const auto& [id, timer] : timers_)
        if (timer.due <= now)
            due.push_back(id);
    for (int id : due) {
        auto it = timers_.find(id);
        // An earlier timer action in this pass may have removed this one; the action is copied for
        // the same reason as fd actions.
        if (it == timers_.end())
            continue;
        // Keep the phase; after a long stall start again from now rather than firing a burst.
        it->second.due += it->second.interval;
        // With interval 10 and due 100, a check at now 105 sets due to 110. A check at now 135
        // would also give 110, which is past, so due becomes 145.
        if (it->second.due <= now)
            it->second.due = now + it->second.interval;
        TimerAction action = it->second.action;
        action();
    }
    return !due.empty();
}

} // namespace kavox
