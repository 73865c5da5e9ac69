#pragma once

#include <string>
#include <unistd.h>

namespace kavox::testing_support {

// A loopback address of this test process alone, so clients of tests running side by side
// can all listen on the fixed ports (2000, 2002) without taking them from each other.
inline std::string own_loopback_address(int variant = 0) {
    unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + (pid >> 16) % 254) + "." + std::to_string((pid >> 8) & 255) +
           "." + std::to_string(1 + (pid + static_cast<unsigned>(variant) * 97) % 254);
}

} // namespace kavox::testing_support
