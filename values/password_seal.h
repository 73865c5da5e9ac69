#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavox {

// The per-user key for the two stored "pw" settings: 32 random bytes in a 0600 file in the
// working directory, created on the first seal and never overwritten.
inline constexpr const char* kPasswordKeyFile = "pwkey";

// Marks a sealed value; a stored value without it is an older plain-text password.
inline constexpr std::string_view kSealedPrefix = "sealed1:";

bool is_sealed(std::string_view stored);

// AES-GCM under the per-user key: the prefix, then hex of nonce, ciphertext and tag. The
// context (which setting it is) is authenticated, so a sealed value cannot be moved to another
// setting. Absent when no key can be read or created.
std::optional<std::string> seal_password(std::string_view plain, std::string_view context);

// Absent when the key file is missing or wrong, or the stored value was changed.
std::optional<std::string> open_password(std::string_view stored, std::string_view context);

} // namespace kavox
