/*
 * Hashes and checks the start password kept under "boz" in the "ratings" profile.
 * make_start_password derives a PBKDF2-HMAC-SHA256 digest with fresh random salt and writes
 * "pbkdf2$iterations$salt$digest", with salt and digest in hex. start_password_matches parses that
 * form, derives again from the typed text and compares.
 */
#include "app/start_password.h"

#include <charconv>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <vector>

#include "server/id_forms.h"
#include "values/kt_profile.h"

namespace kavox {

namespace {

constexpr std::string_view kPrefix = "pbkdf2$";
constexpr unsigned kIterations = 100000;
// A tampered profile must not make the start take forever.
constexpr unsigned kMaxIterations = 10000000;
constexpr size_t kStartSaltBytes = 16;
constexpr size_t kStartDigestBytes = 32;

std::string derive(std::string_view password, std::string_view salt, unsigned iterations) {
    std::string out(kStartDigestBytes, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256>().DeriveKey(
        reinterpret_cast<CryptoPP::byte*>(out.data()), out.size(), 0,
        reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
        reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), iterations);
    return out;
}

bool equal_bytes(std::string_view a, std::string_view b) {
    // Sizes are compared first because VerifyBufsEqual takes a single length for both buffers.
    return a.size() == b.size() &&
           CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(b.data()), a.size());
}

// "a$b$c" gives three parts, "a$$" gives "a" and two empty parts, and text without a separator
// comes back whole.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

std::string make_start_password(std::string_view password) {
    // An empty password stores empty text, which start_password_matches accepts for anything
    // typed.
    if (password.empty())
        return {};
    std::string salt(kStartSaltBytes, '\0');
    CryptoPP::AutoSeededRandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(salt.data()),
                                                   salt.size());
    return std::string(kPrefix) + std::to_string(kIterations) + "$" + to_hex(salt) + "$" +
           to_hex(derive(password, salt, kIterations));
}

bool start_password_matches(std::string_view stored, std::string_view typed) {
    if (stored.empty())
        return true;
    if (!stored.starts_with(kPrefix))
        return equal_bytes(stored, to_hex(typed));
    std::vector<std::string_view> parts = split(stored.substr(kPrefix.size()), '$');
    if (parts.size() != 3)
        return false;
    unsigned iterations = 0;
    auto [end, error] =
        std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), iterations);
    // "100000" parses, but "100000x" fails the end check, and 0 or anything above kMaxIterations
    // is refused.
    if (error != std::errc() || end != parts[0].data() + parts[0].size() || iterations == 0 ||
        iterations > kMaxIterations)
        return false;
    std::string salt = from_hex(parts[1]);
    std::string digest = from_hex(parts[2]);
    // An empty salt or a digest that is not exactly kStartDigestBytes long rejects the stored
    // text.
    if (salt.empty() || digest.size() != kStartDigestBytes)
        return false;
    return equal_bytes(derive(typed, salt, iterations), digest);
}

std::string stored_start_password() {
    // Missing text reads as empty, which lets any password through.
    return KtTProfile("ratings").get_text("boz", 255, "");
}

void store_start_password(std::string_view password) {
    KtTProfile("ratings").set_text("boz", make_start_password(password));
}

} // namespace kavox
