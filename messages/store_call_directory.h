#pragma once

#include "directory/call_directory_source.h"

namespace kavox {

// The call engine's directory with the message store's lists: the ignore sets, and the
// accept list, which takes a sender's attachments unasked only when the connection comes
// from the address the directory reports for that sender.
class StoreCallDirectory : public DirectoryCallDirectory {
public:
    bool is_ignored(const vc& uid) const override;
    void ignore_for_session(const vc& uid) override;
    bool is_accepted(const vc& uid) const override;
    bool is_accepted_from(const vc& uid, const std::string& host) const override;
    void add_accept(const vc& uid) override;
};

} // namespace kavox
