/*
 * Converts between IPv4 address text and sockaddr_in. parse_socket_address splits the text at the
 * first colon, parses the host and the port separately, and stores both in network byte order.
 * format_socket_address reverses this and leaves out a zero port. with_bind_address puts a
 * configured host in place only of a wildcard host.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace kavox {

namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
    if (text == "any")
        return 0;
    // At most five digits, so the value cannot overflow before the range check; "99999" passes
    // this test and then fails that one.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<in_addr> parse_host(std::string_view text) {
    in_addr host{};
    if (text == "any") {
        host.s_addr = htonl(INADDR_ANY);
        return host;
    }
    std::string copy(text);
    // inet_pton needs a NUL-terminated string, and a string_view slice does not provide one, hence
    // the copy.
    if (inet_pton(AF_INET, copy.c_str(), &host) != 1)
        return std::nullopt;
    return host;
}

} // namespace

std::optional<sockaddr_in> parse_socket_address(std::string_view text) {
    if (text.size() > kMaxAddressText)
        return std::nullopt;
    size_t colon = text.find(':');
    std::optional<in_addr> host = parse_host(text.substr(0, colon));
    std::optional<uint16_t> port =
        colon == std::string_view::npos ? uint16_t{0} : parse_port(text.substr(colon + 1));
    if (!host || !port)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = *host;
    address.sin_port = htons(*port);
    return address;
}

std::string format_socket_address(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    std::string text = host;
    if (address.sin_port != 0)
        text += ":" + std::to_string(ntohs(address.sin_port));
    return text;
}

sockaddr_in with_bind_address(sockaddr_in address, const std::string& bind_ip) {
    in_addr host{};
    // Only INADDR_ANY is replaced; a concrete host stays as it is whatever bind_ip says.
    if (address.sin_addr.s_addr == htonl(INADDR_ANY) && !bind_ip.empty() &&
        inet_pton(AF_INET, bind_ip.c_str(), &host) == 1)
        address.sin_addr = host;
    return address;
}

} // namespace kavox
