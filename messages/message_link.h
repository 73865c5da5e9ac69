#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "values/vc.h"

namespace kavox {

// What the receipt rules need of the channel a message arrived on.
class MessageLink {
public:
    virtual ~MessageLink() = default;
    // The user id the peer named when the channel was set up; empty when none.
    virtual std::string peer_uid() const = 0;
    // The connection's source address (dotted IPv4); empty when unknown.
    virtual std::string peer_host() const = 0;
    // "ok" or "store failed" as a control message.
    virtual void reply(const std::string& word) = 0;
    virtual void close() = 0;
    // Closes the channel after `ms` unless something else keeps it.
    virtual void linger(uint32_t ms) = 0;
};

// What the store asks the directory (and presence) about other users.
class MessagePeers {
public:
    virtual ~MessagePeers() = default;
    // The address the directory reports for the user, absent when none.
    virtual std::optional<std::string> reported_address(const std::string& uid) const = 0;
    virtual bool is_online(const std::string& uid) const = 0;
    virtual bool accepts_direct(const std::string& uid) const = 0;
    virtual bool is_old_client(const std::string& uid) const = 0;
    // "fetch-info"; the completion gets the reply [header, record or nil or "invalid"].
    virtual void fetch_info(const std::string& uid, std::function<void(const vc& reply)> done) = 0;
};

} // namespace kavox
