#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace kavox {

// Longest address text accepted.
inline constexpr size_t kMaxAddressText = 62;

// Parses "a.b.c.d:port", "any:port", "a.b.c.d:any", "any:any" or "a.b.c.d" (port 0).
// Only dotted-decimal IPv4 is accepted; a port above 65535 is an error.
std::optional<sockaddr_in> parse_socket_address(std::string_view text);

// "a.b.c.d:port", or "a.b.c.d" alone when the port is 0.
std::string format_socket_address(const sockaddr_in& address);

// The address with its wildcard host replaced by `bind_ip` (a dotted-decimal text); an
// empty or unparsable bind_ip leaves it alone.
sockaddr_in with_bind_address(sockaddr_in address, const std::string& bind_ip);

} // namespace kavox
