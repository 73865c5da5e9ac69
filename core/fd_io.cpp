/*
 * Loops over read and write until the full count has moved, so callers see all or nothing as a
 * boolean.
 */
#include "core/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace kavox {

bool read_exactly(int fd, void* out, size_t size) {
    auto* p = static_cast<char*>(out);
    for (size_t done = 0; done < size;) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure: end of file on read, no progress on write. A zero size returns
        // true without any call.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_exactly(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace kavox
