/*
 * Installs last-resort handlers. std::terminate goes through the fatal path with the exception's
 * message. The listed fatal signals write a fixed text to the crash file and exit 1, running on an
 * alternate signal stack.
 */
#include "core/crash_handlers.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/fatal.h"

namespace kavox {

namespace {

constexpr const char* kCrashFile = "tqcore";
// SIGABRT has no case of its own in on_fatal_signal and is reported through the default text.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Async-signal-safe: only open, write and _exit.
[[noreturn]] void write_crash_file_and_exit(const char* text) {
    int fd = ::open(kCrashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, text, std::strlen(text));
        ::close(fd);
    }
    _exit(1);
}

void on_fatal_signal(int signal) {
    switch (signal) {
    case SIGSEGV:
        write_crash_file_and_exit("segmentation fault");
    case SIGBUS:
        write_crash_file_and_exit("bus error");
    case SIGFPE:
        write_crash_file_and_exit("arithmetic exception");
    case SIGILL:
        write_crash_file_and_exit("illegal instruction");
    default:
        write_crash_file_and_exit("aborted");
    }
}

void on_terminate() {
    const char* text = "unhandled exception";
    // Only exceptions derived from std::exception supply their what() text; anything else keeps
    // the generic text.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
    }
    // The fatal path writes the crash file, flushes the streams and exits 1.
    fatal_error(text);
}

} // namespace

void install_crash_handlers() {
    std::set_terminate(on_terminate);

    // Handlers run on their own stack so that a stack overflow is still reported.
    static std::vector<char> alternate_stack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t ss{};
    ss.ss_sp = alternate_stack.data();
    ss.ss_size = alternate_stack.size();
    sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_ONSTACK selects the alternate stack. SA_RESETHAND restores the default action, so a
    // second fault inside the handler ends the process instead of re-entering it.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace kavox
