#pragma once

#include <optional>
#include <string>

namespace kavox {

// The 20-byte SHA-1 digest of a file's bytes, read piece by piece so that a large file is
// never held whole; absent when the file cannot be read.
std::optional<std::string> sha1_of_file(const std::string& path);

} // namespace kavox
