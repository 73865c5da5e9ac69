#pragma once

#include <functional>
#include <string>

#include "core/event_loop.h"

namespace kavox::cli {

// Reads command lines from a descriptor through the event loop, without blocking it.
class CommandReader {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    using EndHandler = std::function<void()>;

    CommandReader(EventLoop& loop, int fd, LineHandler on_line, EndHandler on_end);
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

private:
    void on_readable();

    EventLoop& loop_;
    int fd_;
    LineHandler on_line_;
    EndHandler on_end_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace kavox::cli
