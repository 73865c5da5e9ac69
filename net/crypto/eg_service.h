#pragma once

#include <memory>
#include <string>

#include "net/crypto/crypto_log.h"
#include "net/crypto/elgamal_signature.h"
#include "net/crypto/x917_random.h"
#include "values/vc.h"

namespace kavox {

// The process's ElGamal signature keys: a private key (with the public key derived from
// it) or a verifying key read from a file.
class EgService {
public:
    EgService(X917Random& random, CryptoLog& log) : random_(random), log_(log) {}

    // Private key from the hex file `file`, or a new key in a new group of `bits` bits
    // (nil: 1024) when `file` is nil; derives the public key. "t" or nil.
    vc initialise(const vc& file, const vc& bits);
    // A new random private exponent in the same group, and its public key. When none can
    // be made both keys are dropped: the old exponent never passes for a new one.
    vc new_key();
    // Writes the private key (mode 0600) and the public key; "t" or nil.
    vc save(const vc& private_file, const vc& public_file);
    // Makes the key in the hex file the verifying key; "t" or nil.
    vc load_public_key(const vc& file);
    // "t" when `signature` is a valid signature of `message` under the verifying key.
    vc verify(const vc& message, const vc& signature);
    // The signature of `message` under the private key, or nil.
    vc sign(const vc& message);

    bool has_private_key() const { return private_key_ != nullptr; }
    bool has_public_key() const { return public_key_ != nullptr; }
    // The DER bytes of the verifying key (empty without one).
    std::string public_key_der() const;
    void reset();

private:
    X917Random& random_;
    CryptoLog& log_;
    std::unique_ptr<EgPrivateKey> private_key_;
    std::unique_ptr<EgPublicKey> public_key_;
};

} // namespace kavox
