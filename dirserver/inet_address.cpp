#include "dirserver/inet_address.h"

#include <arpa/inet.h>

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

} // namespace kavox::dirserver
