#pragma once

#include "core/service_slot.h"
#include "net/crypto/crypto_services.h"

namespace kavox {

// Digests, random numbers and the key services.
struct CryptoServiceSet {
    ServiceOwner<CryptoServices> crypto;
};

} // namespace kavox
