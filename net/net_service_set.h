#pragma once

#include "core/service_slot.h"
#include "net/net_layer.h"

namespace kavox {

// The sockets and listeners.
struct NetServiceSet {
    ServiceOwner<NetLayer> net_layer;
};

} // namespace kavox
