/*
 * Signs and verifies messages with the ElGamal scheme over a prime-field group held in Crypto++
 * keys. eg_sign hashes the message to a number and draws exponents until one is invertible modulo
 * p - 1 and gives a nonzero s. It then packs the layout byte, r and s into fixed-width fields.
 * eg_verify checks that layout and length before unpacking r and s and passing them to Verify.
 * Crypto++ exceptions, including the one for a group without a modulus, end in nullopt or false
 * and do not escape.
 */
#include "net/crypto/elgamal_signature.h"

#include <cryptopp/nbtheory.h>
#include <cryptopp/sha.h>

namespace kavox {

using CryptoPP::Integer;

namespace {

// A k prime to p - 1 turns up within a few draws; this many failures mean a broken group.
constexpr int kMaxSignAttempts = 1000;

// The group must be integer-based, because the arithmetic modulo p - 1 and the range checks need p
// itself; any other group throws.
const Integer& modulus_of(const CryptoPP::DL_GroupParameters<Integer>& params) {
    auto* field = dynamic_cast<const CryptoPP::DL_GroupParameters_IntegerBased*>(&params);
    if (!field)
        throw CryptoPP::InvalidArgument("ElGamal signatures need a prime-field group");
    return field->GetModulus();
}

Integer message_number(std::string_view message) {
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(
        digest, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
    return Integer(digest, sizeof digest);
}

// Encode pads with leading zeros up to length, so with a 1024-bit modulus each half takes 128
// bytes even when the number is small.
void append_fixed(std::string& out, const Integer& n, size_t length) {
    std::string bytes(length, '\0');
    n.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), length);
    out += bytes;
}

} // namespace

void ElGamalSignatureAlgorithm::Sign(const CryptoPP::DL_GroupParameters<Integer>& params,
                                     const Integer& x, const Integer& k, const Integer& e,
                                     Integer& r, Integer& s) const {
    const Integer& p = modulus_of(params);
    Integer order = p - 1;
    r = params.ExponentiateBase(k);
    // Modulo keeps the numerator in 0..p-2 even when x r exceeds e. The inverse of k exists only
    // because the caller picked k prime to p - 1.
    Integer numerator = (e - x * r).Modulo(order);
    s = a_times_b_mod_c(numerator, k.InverseMod(order), order);
}

bool ElGamalSignatureAlgorithm::Verify(const CryptoPP::DL_GroupParameters<Integer>& params,
                                       const CryptoPP::DL_PublicKey<Integer>& y, const Integer& e,
                                       const Integer& r, const Integer& s) const {
    const Integer& p = modulus_of(params);
    // The ranges are checked first, so r = 0 and out-of-range values are rejected before any
    // exponentiation.
    if (!r.IsPositive() || r >= p || !s.IsPositive() || s >= p - 1)
        return false;
    Integer expected = params.ExponentiateBase(e);
    Integer actual = a_times_b_mod_c(y.ExponentiatePublicElement(r), a_exp_b_mod_c(r, s, p), p);
    return expected == actual;
}

size_t ElGamalSignatureAlgorithm::RLen(const CryptoPP::DL_GroupParameters<Integer>& params) const {
    return modulus_of(params).ByteCount();
}

size_t ElGamalSignatureAlgorithm::SLen(const CryptoPP::DL_GroupParameters<Integer>& params) const {
    return modulus_of(params).ByteCount();
}

std::optional<std::string> eg_sign(const EgPrivateKey& key, CryptoPP::RandomNumberGenerator& rng,
                                   std::string_view message) {
    try {
        const auto& params = key.GetGroupParameters();
        const Integer& p = params.GetModulus();
        Integer order = p - 1;
        Integer e = message_number(message);
        ElGamalSignatureAlgorithm algorithm;
        for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
            // k is drawn from 2..p-2. Because p - 1 is even, every even k fails the gcd test, so
            // at least about half of the draws are skipped.
            Integer k(rng, Integer::Two(), p - 2);
            if (Integer::Gcd(k, order) != Integer::One())
                continue;
            Integer r, s;
            algorithm.Sign(params, key.GetPrivateExponent(), k, e, r, s);
            // Verify refuses a zero s, so a fresh k is tried instead.
            if (s.IsZero())
                continue;
            std::string signature(1, static_cast<char>(kSignatureLayout));
            append_fixed(signature, r, algorithm.RLen(params));
            append_fixed(signature, s, algorithm.SLen(params));
            return signature;
        }
    } catch (const CryptoPP::Exception&) {
    }
    return std::nullopt;
}

bool eg_verify(const EgPublicKey& key, std::string_view message, std::string_view signature) {
    try {
        const auto& params = key.GetGroupParameters();
        ElGamalSignatureAlgorithm algorithm;
        size_t r_length = algorithm.RLen(params);
        size_t s_length = algorithm.SLen(params);
        // The exact length of 1 + 2 × ByteCount is required; for a 1024-bit modulus that is 257
        // bytes.
        if (signature.size() != 1 + r_length + s_length ||
            static_cast<unsigned char>(signature[0]) != kSignatureLayout)
            return false;
        auto* bytes = reinterpret_cast<const CryptoPP::byte*>(signature.data()) + 1;
        Integer r(bytes, r_length);
        Integer s(bytes + r_length, s_length);
        return algorithm.Verify(params, key, message_number(message), r, s);
    } catch (...) {
        return false;
    }
}

} // namespace kavox
