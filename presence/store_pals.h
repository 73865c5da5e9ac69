#pragma once

#include <string>
#include <vector>

#include "presence/pal_source.h"

namespace kavox {

// The pals as the message store keeps them ("pals", the user folders); a pal is ignored when
// the store or the directory client's ignore list says so.
class StorePals : public PalSource {
public:
    std::vector<std::string> pals() override;
    bool is_ignored(const std::string& uid) override;
    bool has_user_info(const std::string& uid) override;
};

} // namespace kavox
