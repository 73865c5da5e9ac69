/*
 * Holds an ElGamal private key and its public key, which are used for signing, verifying and
 * saving. initialise loads or makes a private key and derives the public key from it. new_key puts
 * a fresh private exponent in the same group. load_public_key replaces only the public key, so
 * verify can use a key that does not belong to the held private key. Each failure is logged and
 * returns nil.
 */
#include "net/crypto/eg_service.h"

#include <cryptopp/filters.h>

#include "net/crypto/initialise_args.h"
#include "net/crypto/key_file.h"

namespace kavox {

namespace {

// The private key file is readable only by its owner; the public key file is readable by all.
constexpr mode_t kPrivateKeyMode = 0600;
constexpr mode_t kPublicKeyMode = 0644;

// Gives the DER encoding of a key, which write_hex_file stores as hex.
template <class Key> std::string der_of(const Key& key) {
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    return der;
}

// The key in the hex file, checked; absent for anything else.
template <class Key>
std::unique_ptr<Key> read_key(const std::string& name, CryptoPP::RandomNumberGenerator& rng) {
    auto der = read_hex_file(name);
    if (!der)
        return nullptr;
    try {
        auto key = std::make_unique<Key>();
        CryptoPP::StringSource source(*der, true);
        key->BERDecode(source);
        // A key that fails level-1 validation counts as unreadable.
        if (!key->Validate(rng, 1))
            return nullptr;
        return key;
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    }
}

std::unique_ptr<EgPublicKey> public_key_of(const EgPrivateKey& key) {
    auto public_key = std::make_unique<EgPublicKey>();
    key.MakePublicKey(*public_key);
    return public_key;
}

} // namespace

void EgService::reset() {
    private_key_.reset();
    public_key_.reset();
}

vc EgService::initialise(const vc& file, const vc& bits) {
    auto start = start_initialise(file, bits, random_, log_);
    if (!start)
        return vc();
    // Clearing both keys before loading means any failure leaves the service with no keys.
    reset();
    std::unique_ptr<EgPrivateKey> key;
    std::unique_ptr<EgPublicKey> public_key;
    try {
        if (file.is_nil()) {
            key = std::make_unique<EgPrivateKey>();
            key->GenerateRandomWithKeySize(start->rng, static_cast<unsigned>(start->bits));
        } else {
            key = read_key<EgPrivateKey>(file.to_text(), start->rng);
        }
        // read_key returns null on failure, so a public key is derived only when there is a
        // private key.
        if (key)
            public_key = public_key_of(*key);
    } catch (const CryptoPP::Exception&) {
        public_key.reset();
    }
    // Success is judged by the public key, which exists only when a private key was obtained and
    // derivation did not throw.
    if (!public_key) {
        log_.report(file.is_nil() ? std::string("can't generate EG key")
                                  : std::string("can't read EG key from ") + file.to_text());
        return vc();
    }
    // The two keys are stored together, and only on success.
    public_key_ = std::move(public_key);
    private_key_ = std::move(key);
    return vc_t();
}

vc EgService::new_key() {
    if (!private_key_) {
        log_.report("EG not initialized");
        return vc();
    }
    auto rng = random_.generator();
    try {
        if (!rng)
            throw CryptoPP::InvalidArgument("no random source");
        const auto& group = private_key_->GetGroupParameters();
        CryptoPP::Integer old = private_key_->GetPrivateExponent();
        // The new exponent is drawn at random from 1 up to the group's maximum exponent, so the
        // group parameters stay the same.
        CryptoPP::Integer fresh(*rng, CryptoPP::Integer::One(), group.GetMaxExponent());
        // An exponent equal to the current one is rejected, so a successful call always changes
        // the key.
        if (fresh == old)
            throw CryptoPP::InvalidArgument("exponent repeated");
        // Working on a copy leaves the stored key in place until the new one has passed
        // validation.
        auto key = std::make_unique<EgPrivateKey>(*private_key_);
        key->SetPrivateExponent(fresh);
        if (!key->Validate(*rng, 1))
            throw CryptoPP::InvalidArgument("invalid key");
        public_key_ = public_key_of(*key);
        private_key_ = std::move(key);
        return vc_t();
    } catch (const CryptoPP::Exception&) {
        // Any failure here clears both keys, so a later sign or verify reports the service as
        // uninitialised.
        reset();
        log_.report("can't make a new EG key");
        return vc();
    }
}

vc EgService::save(const vc& private_file, const vc& public_file) {
    if (private_file.type() != VC_STRING) {
        log_.report("first arg must be filename");
        return vc();
    }
    if (public_file.type() != VC_STRING) {
        log_.report("second arg must be public key filename");
        return vc();
    }
    if (!private_key_ || !public_key_) {
        log_.report("EG not initialized");
        return vc();
    }
    // Each file is written hex-encoded with its own mode, and a failure on either returns nil.
    if (!write_hex_file(private_file.to_text(), der_of(*private_key_), kPrivateKeyMode) ||
        !write_hex_file(public_file.to_text(), der_of(*public_key_), kPublicKeyMode)) {
        log_.report("can't write EG key files");
        return vc();
    }
    return vc_t();
}

vc EgService::load_public_key(const vc& file) {
    if (file.type() != VC_STRING) {
        log_.report("first arg must be string filename");
        return vc();
    }
    auto rng = random_.generator();
    // Without a random generator no key is read, and the call fails with the same message.
    auto key = rng ? read_key<EgPublicKey>(file.to_text(), *rng) : nullptr;
    if (!key) {
        log_.report(std::string("can't read EG public key from ") + file.to_text());
        return vc();
    }
    // Only the public key changes; the private key stays as it was.
    public_key_ = std::move(key);
    return vc_t();
}

vc EgService::verify(const vc& message, const vc& signature) {
    if (!public_key_) {
        log_.report("EG not inited");
        return vc();
    }
    if (message.type() != VC_STRING || signature.type() != VC_STRING) {
        log_.report("args must be a strings");
        return vc();
    }
    // A signature that does not verify returns nil without a log entry, unlike the argument errors
    // above.
    return eg_verify(*public_key_, *checked_bytes(message), *checked_bytes(signature)) ? vc_t()
                                                                                       : vc();
}

vc EgService::sign(const vc& message) {
    if (!private_key_) {
        log_.report("EG not initialized");
        return vc();
    }
    if (message.type() != VC_STRING) {
        log_.report("args must be a strings");
        return vc();
    }
    auto rng = random_.generator();
    // Signing needs the random generator; a missing one fails the same way as a failed signature.
    auto signature = rng ? eg_sign(*private_key_, *rng, *checked_bytes(message)) : std::nullopt;
    if (!signature) {
        log_.report("can't sign");
        return vc();
    }
    return vc(std::string_view(*signature));
}

std::string EgService::public_key_der() const {
    // Returns an empty string when no public key is held.
    return public_key_ ? der_of(*public_key_) : std::string();
}

} // namespace kavox
