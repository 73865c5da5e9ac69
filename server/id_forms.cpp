/*
 * Makes identity material: short random byte strings drawn through the entropy pool, lower-case
 * hex text and its lenient reverse, and SHA-1 of a text followed by a salt. digest_with_salt calls
 * random_bytes when it has to make a salt.
 */
#include "server/id_forms.h"

#include <algorithm>

#include "core/entropy_pool.h"

namespace kavox {

namespace {

// Only lower-case digits count, so "FF" reads back as a zero byte.
int hex_form_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

} // namespace

std::string random_bytes(size_t n) {
    EntropyPool& pool = entropy_pool();
    pool.mix_clock();
    pool.mix_os_randomness();
    // A digest of the pool, never the pool itself, goes out.
    EntropyPool::Digest digest = sha1_digest(pool.pool()->data(), pool.pool()->size());
    // A SHA-1 digest has 20 bytes, so a request for 32 yields 20.
    n = std::min(n, digest.size());
    return std::string(reinterpret_cast<const char*>(digest.data()), n);
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string from_hex(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // `i + 1 < size` stops before a lone last character, so "abc" gives one byte.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(hex_form_digit(text[i]) * 16 + hex_form_digit(text[i + 1]));
    return bytes;
}

vc digest_with_salt(std::string_view text, vc& salt) {
    // Any salt that is not a string, not only nil, is replaced, and the new salt reaches the
    // caller through the reference.
    if (salt.type() != VC_STRING)
        salt = vc(std::string_view(random_bytes(kSaltBytes)));
    std::string material(text);
    material += *checked_bytes(salt);
    EntropyPool::Digest digest = sha1_digest(material.data(), material.size());
    return vc(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace kavox
