#pragma once

#include "messages/message_link.h"

namespace kavox {

// The store's view of other users, answered from the directory list and its local service.
class DirectoryPeers : public MessagePeers {
public:
    std::optional<std::string> reported_address(const std::string& uid) const override;
    bool is_online(const std::string& uid) const override;
    bool accepts_direct(const std::string& uid) const override;
    bool is_old_client(const std::string& uid) const override;
    void fetch_info(const std::string& uid, std::function<void(const vc& reply)> done) override;
};

} // namespace kavox
