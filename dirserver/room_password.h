#pragma once

#include <string>
#include <string_view>

namespace kavox::dirserver {

// Room passwords are kept as PBKDF2-HMAC-SHA256 digests with a random 16-byte salt. The
// iteration count is stored with each digest, so it can be raised later without breaking
// rooms made before. It is modest because the server has one thread: a digest is
// computed on every entry into a room with a password.
inline constexpr unsigned kPasswordIterations = 20000;
inline constexpr size_t kPasswordSaltBytes = 16;
inline constexpr size_t kPasswordDigestBytes = 32;

struct PasswordDigest {
    std::string salt; // empty: the room has no password
    std::string digest;
    unsigned iterations = 0;
};

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned iterations);
PasswordDigest make_password_digest(std::string_view password,
                                    unsigned iterations = kPasswordIterations);
// Constant-time comparison of the digest; a room without a password takes any.
bool password_matches(const PasswordDigest& stored, std::string_view password);

} // namespace kavox::dirserver
