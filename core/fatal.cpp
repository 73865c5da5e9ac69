/*
 * Implements the fatal path. It enters once, leaves a crash file holding the message, a NUL and
 * 512 stack bytes, reports to stderr, runs the registered clean-up and exits 1. read_crash_message
 * reads that message back.
 */
#include "core/fatal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/fd_io.h"
#include "core/unique_fd.h"

namespace kavox {
namespace {

constexpr const char* kCrashFile = "tqcore";
constexpr size_t kStackSnapshotBytes = 512;

std::atomic<FatalCleanup> g_cleanup{nullptr};
std::atomic<bool> g_in_fatal{false};

// Copies the bytes of the stack from this frame upward; reading past locals is the point.
__attribute__((no_sanitize("address"), noinline)) void snapshot_stack(unsigned char* out) {
    auto* frame = static_cast<const unsigned char*>(__builtin_frame_address(0));
    for (size_t i = 0; i < kStackSnapshotBytes; ++i)
        out[i] = frame[i];
}

} // namespace

void set_fatal_cleanup(FatalCleanup cleanup) {
    g_cleanup = cleanup;
}

void fatal_error(const char* message) {
    // A second entry, such as a fault raised inside the clean-up, exits at once without rewriting
    // the crash file.
    if (g_in_fatal.exchange(true))
        _exit(1);
    unsigned char stack[kStackSnapshotBytes];
    snapshot_stack(stack);

    int fd = ::open(kCrashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A NUL ends the message, so it reads back exactly whatever the stack holds.
        write_exactly(fd, message, std::strlen(message) + 1);
        write_exactly(fd, stack, sizeof stack);
        ::close(fd);
    }
    std::fprintf(stderr, "kavox: fatal: %s\n", message);
    if (FatalCleanup cleanup = g_cleanup.load())
        cleanup();
    // All stdio streams are flushed here because _exit skips the flushing that exit would do.
    std::fflush(nullptr);
    _exit(1);
}

std::optional<std::string> read_crash_message(const char* file_name, size_t max_bytes) {
    UniqueFd fd(::open(file_name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    std::string bytes(max_bytes, '\0');
    size_t got = 0;
    while (got < max_bytes) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, max_bytes - got);
        // An interrupted read is retried. Any other error gives no message at all, even after
        // partial data.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    // When the bytes read hold no NUL, find gives npos and the whole read is returned.
    return bytes.substr(0, bytes.find('\0'));
}

} // namespace kavox
