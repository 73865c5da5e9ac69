/*
 * Derives, creates and checks PBKDF2-HMAC-SHA256 room password digests with Crypto++. A new digest
 * gets a random salt from the library's auto-seeded pool and records its iteration count; a check
 * re-derives with the stored salt and count and compares.
 */
#include "dirserver/room_password.h"

#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace kavox::dirserver {

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations) {
    std::string out(kPasswordDigestBytes, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size(), 0,
                  reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                  reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), iterations);
    return out;
}

PasswordDigest make_password_digest(std::string_view password, unsigned iterations) {
    PasswordDigest d;
    // An empty password yields a digest with an empty salt, which password_matches treats as no
    // password.
    if (password.empty())
        return d;
    d.salt.assign(kPasswordSaltBytes, '\0');
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(d.salt.data()), d.salt.size());
    d.iterations = iterations;
    d.digest = pbkdf2_sha256(password, d.salt, iterations);
    return d;
}

bool password_matches(const PasswordDigest& stored, std::string_view password) {
    if (stored.salt.empty())
        return true;
    // A digest with zero iterations or of the wrong length never matches, so such a stored record
    // refuses every password.
    if (stored.iterations == 0 || stored.digest.size() != kPasswordDigestBytes)
        return false;
    std::string computed = pbkdf2_sha256(password, stored.salt, stored.iterations);
    // VerifyBufsEqual takes the same time wherever the bytes differ.
    return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(computed.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(stored.digest.data()),
                                     computed.size());
}

} // namespace kavox::dirserver
