#pragma once

#include <string>

#include "dirserver/presence_service.h"

namespace kavox::dirserver {

// The presence service's UDP socket: non-blocking, read a bounded number of datagrams per
// pass so the directory's clients are served between floods; a datagram the kernel cannot
// take at once is dropped, as UDP would.
class PresenceSocket : public DatagramOut {
public:
    static constexpr int kDatagramsPerPass = 256;
    static constexpr size_t kMaxDatagramBytes = 32767;

    ~PresenceSocket() override;
    // Binds "IP:PORT" (port 0 picks one); false with `error`.
    bool open(const std::string& address, std::string& error);
    int fd() const { return fd_; }
    const std::string& local_address() const { return local_; }
    // Hands what arrived to `service`.
    void read(PresenceService& service);
    void send_to(const std::string& address, const std::string& bytes) override;

private:
    int fd_ = -1;
    std::string local_;
};

} // namespace kavox::dirserver
