/*
 * Routes SIGINT and SIGTERM into the event loop. block_stop_signals masks both in the calling
 * thread, and watch_stop_signals opens a nonblocking signalfd for the same pair, calling on_stop
 * once for each whole signal record read. The mask has to be set first, because a signalfd only
 * receives blocked signals.
 */
#include "app/stop_signals.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kavox {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void block_stop_signals() {
    sigset_t set = stop_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

UniqueFd watch_stop_signals(EventLoop& loop, std::function<void()> on_stop) {
    sigset_t set = stop_signals();
    UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (fd.valid()) {
        int raw = fd.get();
        loop.watch_fd(raw, true, false, [raw, on_stop](int, bool, bool) {
            signalfd_siginfo info;
            // A short or failed read, such as EAGAIN, calls nothing.
            if (::read(raw, &info, sizeof info) == sizeof info)
                on_stop();
        });
    }
    return fd;
}

} // namespace kavox
