#pragma once

#include <optional>

#include "net/crypto/crypto_log.h"
#include "net/crypto/x917_random.h"
#include "values/vc.h"

namespace kavox {

inline constexpr int kDefaultModulusBits = 1024;
// Sizes outside these would be broken at once, or take hours to generate.
inline constexpr int kMinModulusBits = 256;
inline constexpr int kMaxModulusBits = 4096;

struct InitialiseStart {
    int bits; // the size to generate with
    CryptoPP::RandomNumberGenerator& rng;
};

// The common start of the DH and EG initialise operations, whose arguments are a file name
// or nil and a modulus size or nil: checks them, then re-keys the generator. Absent, with
// the failure reported, when either goes wrong.
std::optional<InitialiseStart> start_initialise(const vc& file, const vc& bits, X917Random& random,
                                                CryptoLog& log);

} // namespace kavox
