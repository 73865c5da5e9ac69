#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kavox::testing_support {

// Serialized values as they cross the wire, written out by hand: a tag of two digits
// ("01" integer, "02" string, "09" vector), the digit count of the number that follows in
// two digits, the number (value, byte count or element count), then the bytes or elements.
inline std::string counted_decimal(int64_t n) {
    std::string digits = std::to_string(n);
    return (digits.size() < 10 ? "0" : "") + std::to_string(digits.size()) + digits;
}

inline std::string wire_string(const std::string& text) {
    return "02" + counted_decimal(static_cast<int64_t>(text.size())) + text;
}

inline std::string wire_pair(const std::string& first, const std::string& second) {
    return "09" + counted_decimal(2) + first + second;
}

// One connection served by a script on its own thread, on a port of a loopback address.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;

    ScriptedServer(const std::string& host, Script script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 1);
        thread_ = std::thread([this, script] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

inline void put(int fd, const std::string& bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until `bytes` arrived whole (or the peer stops); answers what came.
inline std::string take(int fd, size_t bytes) {
    std::string got;
    char buffer[4096];
    while (got.size() < bytes) {
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

inline std::string counted(const std::string& block) {
    uint32_t n = static_cast<uint32_t>(block.size());
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + block;
}

// The push of a file of `size` bytes as the answer to a request.
inline std::string push_offer(int64_t size) {
    return wire_pair(wire_string("sfile"),
                     wire_pair(wire_string("x"), "01" + counted_decimal(size)));
}

} // namespace kavox::testing_support
