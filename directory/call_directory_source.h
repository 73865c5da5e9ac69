#pragma once

#include <string>

#include "call/call_directory.h"

namespace kavox {

// What the call engine asks, answered from the identity, the settings and the directory
// conversation: the real user id, the room entered through the directory and the ignore
// list of the local message service, besides the users ignored for this run.
class DirectoryCallDirectory : public MemoryCallDirectory {
public:
    vc uid() const override;
    std::string room() const override;
    bool is_ignored(const vc& uid) const override;
};

} // namespace kavox
