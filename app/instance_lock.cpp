/*
 * Takes an exclusive, non-blocking flock on "kavox.lock" and keeps the descriptor in fd_ while it
 * is held; release closes it.
 */
#include "app/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace kavox {

namespace {
constexpr const char* kLockFile = "kavox.lock";
}

InstanceLock::Result InstanceLock::acquire() {
    if (held())
        return Result::acquired;
    UniqueFd fd(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Result::unavailable;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Result::held_elsewhere : Result::unavailable;
    fd_ = std::move(fd);
    return Result::acquired;
}

void InstanceLock::release() {
    fd_.reset();
}

} // namespace kavox
