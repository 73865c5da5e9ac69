#pragma once

#include <string>

#include "presence/pal_source.h"
#include "values/vc.h"

namespace kavox {

inline constexpr const char* kPalsFile = "pals";
// Pals kept in "pals"; presence watches the first 100 of them.
inline constexpr size_t kMaxPals = 1000;

// The pal list as the value file "pals" (a vector of user ids) and the user folders
// ("<hex id>.usr/info"); ignored users are those of the directory client's ignore list.
class PalFiles : public PalSource {
public:
    std::vector<std::string> pals() override;
    bool is_ignored(const std::string& uid) override;
    bool has_user_info(const std::string& uid) override;

    // Appends `uid` to "pals" and makes its user folder with a minimal information record
    // when it has none; false when the list is full or a file cannot be written.
    bool add(const std::string& uid, const std::string& name);
    // Removes every occurrence of `uid`; false when it was not a pal.
    bool remove(const std::string& uid);
};

// "<hex id>.usr/info"
std::string user_info_path(const std::string& uid);

} // namespace kavox
