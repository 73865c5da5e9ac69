#pragma once

#include <string>

#include "net/mm_tube.h"

namespace kavox {

// A tube with no control or media connection, only data channels opened towards a fixed
// address (a server that carries bulk data only).
class DummyTube : public MMTube {
public:
    // Stores the address and counts as connected.
    int connect(const std::string& remote, const std::string& local, bool blocking,
                bool resume) override;

    int has_mm_frame() override { return 0; }
    int can_send_mm() override { return 1; }
    int has_control() override { return 0; }
    int can_send_control() override { return 1; }
    int send_control(const vc&) override { return 1; }
    int recv_control(vc& out) override;

    const std::string& address() const { return address_; }

protected:
    std::string peer_host() const override;
    std::string data_bind_address() const override { return std::string(); }

private:
    std::string address_;
};

} // namespace kavox
