#pragma once

#include "net/crypto/crypto_log.h"
#include "net/crypto/dh_service.h"
#include "net/crypto/eg_service.h"
#include "net/crypto/x917_random.h"
#include "net/crypto/zlib_codec.h"
#include "values/vc.h"

namespace kavox {

// The process-wide cryptographic objects: one random generator, which both key services
// re-key when they are initialised, the Diffie-Hellman domain and key pair, and the ElGamal
// signature keys. Window thread only.
class CryptoServices {
public:
    CryptoServices() : dh_(random_, log_), eg_(random_, log_) {}

    X917Random& random() { return random_; }
    DhService& dh() { return dh_; }
    EgService& eg() { return eg_; }
    CryptoLog& log() { return log_; }

    // The 20-byte SHA-1 digest of a string, or nil.
    vc digest(const vc& text);
    // The deflated bytes of a string, or nil ("compression failed").
    vc compress(const vc& bytes);
    // Inflates `compressed` with the stream and reads one value from the result into
    // `out`: "t", or nil ("bad uncompress") with `out` nil.
    vc decompress_value(InflateStream& stream, const vc& compressed, vc& out);

    // Drops every key (core exit).
    void reset();

private:
    CryptoLog log_;
    X917Random random_;
    DhService dh_;
    EgService eg_;
};

CryptoServices& crypto_services();

} // namespace kavox
