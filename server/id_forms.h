#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "values/vc.h"

namespace kavox {

inline constexpr size_t kUserIdBytes = 10;
inline constexpr size_t kSaltBytes = 8;
inline constexpr size_t kPasswordDigestBytes = 20;

// `n` (at most 20) bytes drawn from the entropy pool, which mixes the clock and the
// operating system's random source before each draw, so consecutive draws differ.
std::string random_bytes(size_t n);

// Two lower-case hex digits per byte: a user id becomes 20 characters.
std::string to_hex(std::string_view bytes);
// Two characters per byte, read back from the text form; any character other than
// "0".."9" and "a".."f" counts as 0. An odd last character is ignored.
std::string from_hex(std::string_view text);

// SHA-1 of the text's bytes followed by the salt's. A nil salt is first replaced by a
// fresh 8-byte one, which the caller gets back.
vc digest_with_salt(std::string_view text, vc& salt);

} // namespace kavox
