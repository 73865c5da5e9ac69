/*
 * Wraps one UDP socket for the presence service: open binds it, read drains up to
 * kDatagramsPerPass datagrams per call into the service, and send_to parses an "IP:PORT" and sends
 * without waiting.
 */
#include "dirserver/presence_socket.h"

#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dirserver/inet_address.h"

namespace kavox::dirserver {

PresenceSocket::~PresenceSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool PresenceSocket::open(const std::string& address, std::string& error) {
    fd_ = open_bound_socket(address, SOCK_DGRAM, 0, local_, error);
    return fd_ >= 0;
}

void PresenceSocket::read(PresenceService& service) {
    // One byte over the limit, so a datagram longer than kMaxDatagramBytes shows as a longer read
    // and is skipped rather than handed on cut short.
    std::vector<char> buffer(kMaxDatagramBytes + 1);
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &n);
        // A negative result, including when nothing is waiting on the non-blocking socket, ends
        // the pass.
        if (got < 0)
            return;
        // Longer than any presence record: not one.
        if (static_cast<size_t>(got) > kMaxDatagramBytes)
            continue;
        service.receive(address_text(from, true),
                        std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

void PresenceSocket::send_to(const std::string& address, const std::string& bytes) {
    sockaddr_in to{};
    if (!parse_address(address, to))
        return;
    (void)::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
}

} // namespace kavox::dirserver
