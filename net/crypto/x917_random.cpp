/*
 * Builds an X9.17 generator over Blowfish from fresh operating-system key and seed bytes; the
 * constructor keys it once.
 */
#include "net/crypto/x917_random.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rng.h>

namespace kavox {

namespace {
constexpr size_t kKeyBytes = 8;
constexpr size_t kSeedBytes = 8;
} // namespace

X917Random::X917Random() {
    rekey();
}

X917Random::~X917Random() = default;

bool X917Random::rekey() {
    try {
        CryptoPP::SecByteBlock key(kKeyBytes);
        CryptoPP::SecByteBlock seed(kSeedBytes);
        CryptoPP::OS_GenerateRandomBlock(false, key, key.size());
        CryptoPP::OS_GenerateRandomBlock(false, seed, seed.size());
        // The generator owns the cipher.
        generator_ = std::make_unique<CryptoPP::X917RNG>(
            new CryptoPP::Blowfish::Encryption(key, key.size()), seed.data());
        return true;
    } catch (const CryptoPP::Exception&) {
        // After an exception generator_ is left unchanged, which means still null if the first
        // keying failed.
        return false;
    }
}

} // namespace kavox
