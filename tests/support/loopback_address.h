#pragma once

#include <string>
#include <unistd.h>

namespace kavox::testing_support {

// A loopback address of this test process alone, so clients of tests running side by side
// can all listen on the fixed ports (2000, 2002) without taking them from each other. The
// process id (17 bits) and the variant (below 126) each get their own bits, so two processes
// never share an address.
inline std::string own_loopback_address(int variant = 0) {
    unsigned p = static_cast<unsigned>(::getpid()) % (1u << 17);
    unsigned last = 1 + static_cast<unsigned>(variant) % 126 + 128 * (p & 1);
    return "127." + std::to_string(p >> 9) + "." + std::to_string((p >> 1) & 255) + "." +
           std::to_string(last);
}

} // namespace kavox::testing_support
