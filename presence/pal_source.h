#pragma once

#include <string>
#include <vector>

namespace kavox {

// What presence needs from the user's lists: the pals in order, whether one is ignored,
// and whether a user-information record exists for one ("on" adds only known users).
class PalSource {
public:
    virtual ~PalSource() = default;
    virtual std::vector<std::string> pals() = 0;
    virtual bool is_ignored(const std::string& uid) = 0;
    virtual bool has_user_info(const std::string& uid) = 0;
};

} // namespace kavox
