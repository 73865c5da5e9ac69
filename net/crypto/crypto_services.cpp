/*
 * Implements the digest, compression and decompression calls on values. Each failure is reported
 * through the shared log and returns nil. crypto_services returns the single instance held in a
 * service slot.
 */
#include "net/crypto/crypto_services.h"

#include <cryptopp/sha.h>

#include "core/service_slot.h"
#include "values/serialize.h"

namespace kavox {

namespace {

// Inflated bytes come from a server: they are read as network input.
std::optional<vc> read_inflated_value(std::string_view bytes) {
    DeserializeResult result = deserialize_from_bytes(bytes);
    if (!result.ok())
        return std::nullopt;
    return result.value;
}

} // namespace

CryptoServices& crypto_services() {
    return ServiceSlot<CryptoServices>::get("crypto services");
}

vc CryptoServices::digest(const vc& text) {
    if (text.type() != VC_STRING) {
        log_.report("first arg to SHA must be string");
        return vc();
    }
    std::string_view bytes = *checked_bytes(text);
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    // SHA-1 runs over the raw string bytes and fills the fixed 20-byte digest.
    CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                     bytes.size());
    return vc(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

vc CryptoServices::compress(const vc& bytes) {
    // A non-string argument takes the same failure path as a failed deflate.
    auto deflated = bytes.type() == VC_STRING ? deflate_bytes(*checked_bytes(bytes)) : std::nullopt;
    if (!deflated) {
        log_.report("compression failed");
        return vc();
    }
    return vc(std::string_view(*deflated));
}

vc CryptoServices::decompress_value(InflateStream& stream, const vc& compressed, vc& out) {
    // `out` is cleared first, so every failure path leaves it nil.
    out = vc();
    auto inflated =
        compressed.type() == VC_STRING ? stream.inflate(*checked_bytes(compressed)) : std::nullopt;
    auto value = inflated ? read_inflated_value(*inflated) : std::nullopt;
    if (!value) {
        log_.report("bad uncompress");
        return vc();
    }
    out = *value;
    // Success returns t, and the decoded value itself is in `out`.
    return vc_t();
}

// Clears both key services and the last failure text; the random generator is left as it is.
void CryptoServices::reset() {
    dh_.reset();
    eg_.reset();
    log_.clear();
}

} // namespace kavox
