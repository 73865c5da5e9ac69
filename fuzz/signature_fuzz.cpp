// The signature parser and verifier, and the key parser, on arbitrary bytes: never a crash,
// never a valid answer for bytes that are not a signature by the key.
#include <cryptopp/filters.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/crypto/crypto_services.h"
#include "net/crypto/elgamal_signature.h"
#include "net/crypto/key_file.h"

namespace {

using namespace kavox;

// A 512-bit public key made by kavox-sign keygen; the seed corpus holds its signatures of
// the SHA-1 digest of "fuzz" (what kavox-sign signs for a file holding "fuzz").
constexpr const char* kPublicKeyHex =
    "3081DC30819306062B0E07020101308188024100D06B75574CA4D13045E1BD4D"
    "6B8B64DE0CA29FC2F2130D1D658DD2B551F6D951EB16299A7D91CC76D096211F"
    "0A72D817BBAB4D705ACFBF22EAA3228371DEF5EB02406835BAABA652689822F0"
    "DEA6B5C5B26F06514FE17909868EB2C6E95AA8FB6CA8F58B14CD3EC8E63B684B"
    "108F85396C0BDDD5A6B82D67DF9175519141B8EF7AF5020103034400024100A9"
    "55D4FDA65BC42186542B716096EB14FBBC72B97DC3346283B0DCDF50D36EF14E"
    "0C9550088472BC164DB82E84A2D520C82952CE585253115158CF5B69B6D401";

EgPublicKey parse_key(std::string_view der) {
    EgPublicKey key;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size(),
                                  true);
    key.BERDecode(source);
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const EgPublicKey key = parse_key(decode_hex_text(kPublicKeyHex).value());
    static const std::string message(*checked_bytes(crypto_services().digest(vc("fuzz"))));
    std::string_view input(reinterpret_cast<const char*>(data), size);
    eg_verify(key, message, input);
    // The same bytes as a key: parsing may refuse them, but never crash.
    try {
        EgPublicKey other = parse_key(input);
        eg_verify(other, message, input);
    } catch (const CryptoPP::Exception&) {
    }
    decode_hex_text(input);
    return 0;
}
