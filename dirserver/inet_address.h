#pragma once

#include <netinet/in.h>

#include <string>

namespace kavox::dirserver {

// "a.b.c.d:port" (port 0..65535) into `out`; false for anything else.
bool parse_address(const std::string& text, sockaddr_in& out);
// "a.b.c.d:port", or the address alone.
std::string address_text(const sockaddr_in& a, bool with_port);

// A non-blocking socket of `type` (SOCK_STREAM listening with `backlog`, or SOCK_DGRAM)
// bound to "IP:PORT"; its descriptor and the address it got in `local`, or -1 with `error`.
int open_bound_socket(const std::string& address, int type, int backlog, std::string& local,
                      std::string& error);

} // namespace kavox::dirserver
