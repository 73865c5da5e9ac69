#include "core/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/fd_io.h"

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
    if (g_in_fatal.exchange(true))
        _exit(1);
    unsigned char stack[kStackSnapshotBytes];
    snapshot_stack(stack);

    int fd = ::open(kCrashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        write_exactly(fd, message, std::strlen(message));
        write_exactly(fd, stack, sizeof stack);
        ::close(fd);
    }
    std::fprintf(stderr, "kavox: fatal: %s\n", message);
    if (FatalCleanup cleanup = g_cleanup.load())
        cleanup();
    std::fflush(nullptr);
    _exit(1);
}

} // namespace kavox
