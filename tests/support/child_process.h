#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kavox::testing_support {

// A program started with pipes on its standard input and output, for end-to-end tests.
// Every wait is bounded.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void write_line(const std::string& line);
    void close_input();
    // The next line of standard output, or nothing when none came in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads lines until one contains `needle`; answers it, or nothing on timeout/EOF.
    std::optional<std::string> wait_for(const std::string& needle,
                                        std::chrono::milliseconds timeout);
    void send_signal(int signal);
    // Exit status (or 128 + signal), or nothing when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

} // namespace kavox::testing_support
