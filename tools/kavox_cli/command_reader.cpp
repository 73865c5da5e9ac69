/*
 * Reads a descriptor in chunks whenever the event loop reports it readable, splits the bytes at
 * newlines and hands each line, minus a trailing carriage return, to on_line. Bytes after the last
 * newline wait in pending_. Once pending_ passes kMaxLine it is emptied, and skipping_ drops the
 * rest up to the newline, where on_overlong runs once. End of input or a read error stops the
 * watch and calls on_end.
 */
#include "tools/kavox_cli/command_reader.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace kavox::cli {

namespace {
constexpr size_t kReadChunk = 4096;
} // namespace

CommandReader::CommandReader(EventLoop& loop, int fd, LineHandler on_line, EndHandler on_overlong,
                             EndHandler on_end)
    : loop_(loop), fd_(fd), on_line_(std::move(on_line)), on_overlong_(std::move(on_overlong)),
      on_end_(std::move(on_end)) {
    loop_.watch_fd(fd_, true, false, [this](int, bool, bool) { on_readable(); });
}

CommandReader::~CommandReader() {
    // on_readable has already unwatched the descriptor when input ended.
    if (!ended_)
        loop_.unwatch_fd(fd_);
}

void CommandReader::finish_line(std::string line) {
    // A line finished within one chunk can pass the limit without pending_ ever being cut: 65530
    // pending bytes plus a chunk whose newline comes at byte 20 make a 65550-byte line, which is
    // refused here.
    if (std::exchange(skipping_, false) || line.size() > kMaxLine) {
        on_overlong_();
        return;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    on_line_(line);
}

void CommandReader::on_readable() {
    char chunk[kReadChunk];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // Nothing was read; the loop calls again when the descriptor is next readable.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        ended_ = true;
        loop_.unwatch_fd(fd_);
        // A last line without a newline still runs, or is reported as overlong when it was being
        // skipped.
        if (!pending_.empty() || skipping_)
            finish_line(std::exchange(pending_, {}));
        on_end_();
        return;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        finish_line(pending_.substr(start, nl - start));
    // Only the unfinished tail stays.
    pending_.erase(0, start);
    if (pending_.size() > kMaxLine) {
        pending_.clear();
        skipping_ = true;
    }
}

} // namespace kavox::cli
