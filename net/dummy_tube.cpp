/*
 * Implements the tube without connections: connect only stores the remote address, and control
 * reads always succeed with a nil value.
 */
#include "net/dummy_tube.h"

#include "net/tube_address.h"

namespace kavox {

int DummyTube::connect(const std::string& remote, const std::string&, bool, bool) {
    address_ = remote;
    mark_connected();
    return 1;
}

int DummyTube::recv_control(vc& out) {
    out = vc();
    return 1;
}

std::string DummyTube::peer_host() const {
    return address_host(address_);
}

} // namespace kavox
