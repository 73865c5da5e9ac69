#pragma once

#include <functional>

#include "core/event_loop.h"
#include "core/unique_fd.h"

namespace kavox {

// SIGINT and SIGTERM, blocked from the first instruction on so that one arriving during
// start-up waits for the loop instead of killing the process half-way.
void block_stop_signals();

// Delivers SIGINT and SIGTERM through the loop, so that they end the program in order. The
// descriptor must outlive the watch.
UniqueFd watch_stop_signals(EventLoop& loop, std::function<void()> on_stop);

} // namespace kavox
