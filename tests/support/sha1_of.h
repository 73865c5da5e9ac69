#pragma once

#include <cryptopp/sha.h>

#include <string>
#include <string_view>

namespace kavox::testing_support {

// SHA-1 by the library itself, to check the program's digests against.
inline std::string sha1_of(std::string_view bytes) {
    std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
    CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                     bytes.size());
    return digest;
}

} // namespace kavox::testing_support
