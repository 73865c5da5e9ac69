/*
 * Starts a program with posix_spawn, with its standard input and output tied to two pipes. Reads,
 * writes, signals and exit waits then go through the stored descriptors and pid. read_line keeps
 * bytes past the first newline in buffer_ for later calls, and wait_for reads lines through it
 * until one matches. Once wait_exit reaps the child, status_ holds its exit code, and signals and
 * the destructor's kill skip it.
 */
#include "tests/support/child_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kavox::testing_support {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the parent's ends out of the child, so the child sees end of input once
    // close_input closes the write end. If either pipe cannot be made, pid_ stays -1 and started()
    // answers false.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors become the child's standard input and output and do not inherit
    // close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, while the pipe ends are still stored below.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
    close_input();
    if (out_fd_ >= 0)
        ::close(out_fd_);
    // A child not yet reaped by wait_exit is killed and reaped here, so no zombie remains.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::write_line(const std::string& line) {
    std::string data = line + "\n";
    if (in_fd_ >= 0) [[maybe_unused]]
        ssize_t n = ::write(in_fd_, data.data(), data.size());
}

void ChildProcess::close_input() {
    if (in_fd_ >= 0)
        ::close(in_fd_);
    // Resetting to -1 makes later calls and the destructor skip the close.
    in_fd_ = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // A full line already buffered is returned before any poll, so one read holding several
        // lines serves several calls.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_fd_ < 0)
            return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        // A poll timeout or interruption loops back, and the next pass stops once the deadline has
        // passed.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        // End of output or a read error answers nothing; an unfinished line stays in buffer_.
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> ChildProcess::wait_for(const std::string& needle,
                                                  std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each read gets only the time left, so the whole search stays within `timeout`.
        auto line = read_line(left);
        if (!line)
            return std::nullopt;
        if (line->find(needle) != std::string::npos)
            return line;
    }
    return std::nullopt;
}

void ChildProcess::send_signal(int signal) {
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    auto deadline = Clock::now() + timeout;
    do {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // A child killed by SIGKILL (signal 9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        // Checks every 5 ms without blocking. The do-while checks at least once, even with a zero
        // timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

} // namespace kavox::testing_support
