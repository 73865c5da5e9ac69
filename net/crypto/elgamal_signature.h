#pragma once

#include <cryptopp/elgamal.h>
#include <cryptopp/pubkey.h>
#include <optional>
#include <string>
#include <string_view>

namespace kavox {

// The classic ElGamal signature over a prime field: r = g^k mod p and
// s = (e - x r) / k mod (p - 1), with k random and prime to p - 1; valid when
// g^e = y^r r^s mod p, 0 < r < p and 0 < s < p - 1.
class ElGamalSignatureAlgorithm
    : public CryptoPP::DL_ElgamalLikeSignatureAlgorithm<CryptoPP::Integer> {
public:
    void Sign(const CryptoPP::DL_GroupParameters<CryptoPP::Integer>& params,
              const CryptoPP::Integer& x, const CryptoPP::Integer& k, const CryptoPP::Integer& e,
              CryptoPP::Integer& r, CryptoPP::Integer& s) const override;
    bool Verify(const CryptoPP::DL_GroupParameters<CryptoPP::Integer>& params,
                const CryptoPP::DL_PublicKey<CryptoPP::Integer>& y, const CryptoPP::Integer& e,
                const CryptoPP::Integer& r, const CryptoPP::Integer& s) const override;
    // Both halves are residues modulo p (or p - 1), so they take the modulus's length.
    size_t RLen(const CryptoPP::DL_GroupParameters<CryptoPP::Integer>& params) const override;
    size_t SLen(const CryptoPP::DL_GroupParameters<CryptoPP::Integer>& params) const override;
};

using EgPrivateKey = CryptoPP::ElGamalKeys::PrivateKey;
using EgPublicKey = CryptoPP::ElGamalKeys::PublicKey;

// Signature layout 1: the byte 0x01, then r and s, each big-endian and zero-padded to the
// modulus's byte length; e is the SHA-1 digest of the message read as a big-endian number.
inline constexpr unsigned char kSignatureLayout = 0x01;

// Absent when the key's group gives no usable k (it is not a prime-field group).
std::optional<std::string> eg_sign(const EgPrivateKey& key, CryptoPP::RandomNumberGenerator& rng,
                                   std::string_view message);
// False for any signature that is not a valid layout-1 signature of the message; never
// throws.
bool eg_verify(const EgPublicKey& key, std::string_view message, std::string_view signature);

} // namespace kavox
