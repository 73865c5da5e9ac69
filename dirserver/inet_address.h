#pragma once

#include <netinet/in.h>

#include <string>

namespace kavox::dirserver {

// "a.b.c.d:port" (port 0..65535) into `out`; false for anything else.
bool parse_address(const std::string& text, sockaddr_in& out);
// "a.b.c.d:port", or the address alone.
std::string address_text(const sockaddr_in& a, bool with_port);

} // namespace kavox::dirserver
