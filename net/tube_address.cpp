/*
 * Splits and rebuilds "host:port" text at the first colon, treating the port as a decimal number.
 */
#include "net/tube_address.h"

namespace kavox {

std::string address_host(std::string_view address) {
    return std::string(address.substr(0, address.find(':')));
}

long address_port(std::string_view address) {
    size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return -1;
    std::string_view digits = address.substr(colon + 1);
    // At most five digits, so the running value stays small before the range check.
    if (digits.empty() || digits.size() > 5)
        return -1;
    long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        port = port * 10 + (c - '0');
    }
    // Port 0 passes here even though address_with_port rejects it.
    return port <= kMaxPort ? port : -1;
}

std::optional<std::string> address_with_port(std::string_view address, long port) {
    if (port < kMinPort || port > kMaxPort)
        return std::nullopt;
    // Example: "a:1" with port 99 gives "a:99".
    return address_host(address) + ":" + std::to_string(port);
}

} // namespace kavox
