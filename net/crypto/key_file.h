#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kavox {

// Key and parameter files hold the DER bytes as hex text. Larger files are not key files.
inline constexpr long kMaxKeyFileBytes = 64 * 1024;

// Hex digits of either case in any layout of white space; anything else, an odd number
// of digits or an unreadable file is absent.
std::optional<std::string> read_hex_file(const std::string& name);
std::optional<std::string> decode_hex_text(std::string_view text);

// Capital hex digits, 64 to a line. The file is written under a temporary name with the
// given mode and renamed into place, so a key file is either the old one or complete.
bool write_hex_file(const std::string& name, std::string_view bytes, mode_t mode);

} // namespace kavox
