#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/version_compare.h"
#include "values/vc.h"

namespace kavox {

inline constexpr long kDefaultUpdatePort = 6702;
// An update package is never larger than this; a bigger offer or push is refused.
inline constexpr int64_t kMaxUpdateBytes = 256LL * 1024 * 1024;

// The "check-update" answer's update: [text, version, [host, port or nil], file name, size,
// nil, signature]. The signature is over the SHA-1 digest of the package.
struct UpdateDescription {
    std::string text;
    std::string version;
    std::string host;
    long port = kDefaultUpdatePort;
    std::string file;
    int64_t size = 0;
    std::string signature;
};

// The description, or absent with `why` (a text for the user).
std::optional<UpdateDescription> read_update_description(const vc& value, std::string& why);
vc update_description_value(const UpdateDescription& d);

} // namespace kavox
