#pragma once

#include <functional>
#include <string>

#include "core/event_loop.h"

namespace kavox::cli {

// Reads command lines from a descriptor through the event loop, without blocking it. A line
// longer than kMaxLine is refused whole: nothing of it runs, and `on_overlong` is called once
// when its end arrives.
class CommandReader {
public:
    static constexpr size_t kMaxLine = 64 * 1024;

    using LineHandler = std::function<void(const std::string& line)>;
    using EndHandler = std::function<void()>;

    CommandReader(EventLoop& loop, int fd, LineHandler on_line, EndHandler on_overlong,
                  EndHandler on_end);
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

private:
    void on_readable();

    EventLoop& loop_;
    int fd_;
    void finish_line(std::string line);

    LineHandler on_line_;
    EndHandler on_overlong_;
    EndHandler on_end_;
    std::string pending_;
    // Inside a line already over the limit: its bytes are dropped up to its end.
    bool skipping_ = false;
    bool ended_ = false;
};

} // namespace kavox::cli
