#pragma once

#include <string>

#include "values/vc.h"

namespace kavox {

inline constexpr const char* kAuthFile = "auth";
inline constexpr const char* kPrivateKeyFile = "eg.prv";
inline constexpr const char* kPublicKeyFile = "eg.pub";
// The text hashed into a new identity's password fields; nothing checks a password
// against them.
inline constexpr const char* kInitialPassword = "wub";

// This installation's identity: a random 10-byte user id, two salted password digests and
// the ElGamal signature key pair. Created on the first idle tick of a start without a valid
// "auth", loaded on every other start.
class Identity {
public:
    // Reads "auth" (all five fields, each a string of its size) and the signing key; on
    // any failure every field is nil and the identity is missing.
    bool load();
    // Makes and stores a new identity; the key pair gets a fresh exponent in the group of
    // "eg.prv". A failed save keeps the fields for this run.
    void create();
    void reset();

    bool missing() const { return missing_; }
    const vc& id() const { return id_; }
    const vc& pw() const { return pw_; }
    const vc& salt() const { return salt_; }
    const vc& local_pw() const { return local_pw_; }
    const vc& local_salt() const { return local_salt_; }
    // The id's text form (20 hex digits), or empty while missing.
    std::string id_text() const;

private:
    void load_signing_key();
    void make_key_pair();
    bool save() const;

    bool missing_ = true;
    vc id_, pw_, salt_, local_pw_, local_salt_;
};

Identity& identity();

} // namespace kavox
