#pragma once

#include <string>

namespace kavox {

// Socket error numbers as the system's messages know them ("[10061] Connection refused").
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;

// The numbered error for an errno value; an errno with no numbered counterpart is kept as
// it is (it can never collide with the numbered range).
int winsock_error_from_errno(int err);

// The table text for a numbered error; 0 reads as 10000 ("[0] No Error"). Numbers not in
// the table give "[n] <C library text> Say what?".
std::string winsock_error_text(int code);

} // namespace kavox
