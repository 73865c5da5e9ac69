#pragma once

#include "core/service_slot.h"
#include "server/identity.h"

namespace kavox {

// This user's keys and id.
struct ServerServiceSet {
    ServiceOwner<Identity> identity;
};

} // namespace kavox
