#pragma once

#include <cryptopp/dh.h>
#include <cryptopp/secblock.h>
#include <memory>
#include <optional>
#include <string>

#include "net/crypto/crypto_log.h"
#include "net/crypto/initialise_args.h"
#include "net/crypto/x917_random.h"
#include "values/vc.h"

namespace kavox {

// The process's Diffie-Hellman domain and its one key pair.
class DhService {
public:
    DhService(X917Random& random, CryptoLog& log) : random_(random), log_(log) {}

    // Domain from the hex file `file` (a string), or a new one of `bits` (nil: 1024) when
    // `file` is nil. "t", or nil with the failure reported; the old domain is gone either way.
    vc initialise(const vc& file, const vc& bits);
    // A new key pair; its public value, of the domain's public-value length.
    vc public_value();
    // The value agreed with the other side's public value; nil unless that value is one
    // of the domain's group elements.
    vc agree(const vc& other_public);

    bool initialised() const { return domain_ != nullptr; }
    // The public value of the current key pair (nil before the first).
    const vc& last_public() const { return last_public_; }
    void reset();

private:
    X917Random& random_;
    CryptoLog& log_;
    std::unique_ptr<CryptoPP::DH> domain_;
    CryptoPP::SecByteBlock private_key_;
    vc last_public_;
};

// The DER bytes of a new domain with a safe prime of `bits` bits: minutes of work for
// large sizes, so it is made by a tool, never at start-up.
std::optional<std::string> make_dh_domain(CryptoPP::RandomNumberGenerator& rng, int bits);

} // namespace kavox
