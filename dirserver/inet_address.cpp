/*
 * Converts between "a.b.c.d:port" text and IPv4 socket addresses, and opens a non-blocking,
 * close-on-exec socket bound to such an address. It reports the address the kernel actually
 * assigned, so a requested port of 0 comes back as the chosen port.
 */
#include "dirserver/inet_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>

namespace kavox::dirserver {

bool parse_address(const std::string& text, sockaddr_in& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string ip = text.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || end == text.c_str() + colon + 1 || port < 0 || port > 65535)
        return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, ip.c_str(), &out.sin_addr) == 1;
}

std::string address_text(const sockaddr_in& a, bool with_port) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return with_port ? std::string(ip) + ":" + std::to_string(ntohs(a.sin_port)) : ip;
}

int open_bound_socket(const std::string& address, int type, int backlog, std::string& local,
                      std::string& error) {
    sockaddr_in a{};
    if (!parse_address(address, a)) {
        error = "not an IPv4 address with a port: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (type == SOCK_STREAM)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t len = sizeof a;
    // getsockname runs after bind so `local` holds the real port; on any failure the descriptor is
    // closed and -1 returned.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "can't listen on " + address + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    local = address_text(a, true);
    return fd;
}

} // namespace kavox::dirserver
