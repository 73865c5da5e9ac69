#pragma once

#include "core/unique_fd.h"

namespace kavox {

// One running instance per working directory: an exclusive lock on "kavox.lock",
// held for the life of the process and released by the kernel however it ends.
class InstanceLock {
public:
    enum class Result { acquired, held_elsewhere, unavailable };
    Result acquire();
    void release();
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

} // namespace kavox
