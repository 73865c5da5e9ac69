#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavox {

// Ports that come from a peer must name a real port; anything else fails the set-up.
inline constexpr long kMinPort = 1;
inline constexpr long kMaxPort = 65535;

// The host part of "host:port" (the whole text when there is no colon).
std::string address_host(std::string_view address);

// The port part of "host:port", or -1 when it is missing or not a number in 0..65535.
long address_port(std::string_view address);

// The address with its port replaced (or a colon and the port appended when it has none);
// nothing when the port lies outside 1..65535.
std::optional<std::string> address_with_port(std::string_view address, long port);

} // namespace kavox
