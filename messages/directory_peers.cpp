/*
 * Answers the store's questions about other users from the directory client's list and sends
 * "fetch-info" requests through the directory client. Each method queries the directory client
 * again; nothing is cached here.
 */
#include "messages/directory_peers.h"

#include <arpa/inet.h>

#include "directory/directory_client.h"

namespace kavox {

std::optional<std::string> DirectoryPeers::reported_address(const std::string& uid) const {
    bool direct = false;
    // The list returns the IPv4 address as a uint32 that goes straight into s_addr, so it is
    // treated as network byte order; 0 means no address.
    uint32_t address = directory_client().list().address_of(uid, direct);
    if (address == 0)
        return std::nullopt;
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    // inet_ntop writes dotted text, at most INET_ADDRSTRLEN bytes, into the zeroed buffer; a
    // failure counts as no address.
    if (!::inet_ntop(AF_INET, &a, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

bool DirectoryPeers::is_online(const std::string& uid) const {
    return directory_client().list().is_online(uid);
}

bool DirectoryPeers::accepts_direct(const std::string& uid) const {
    bool direct = false;
    // Only the flag is used; the address the same call returns is dropped.
    directory_client().list().address_of(uid, direct);
    return direct;
}

bool DirectoryPeers::is_old_client(const std::string& uid) const {
    return directory_client().list().is_old_client(uid);
}

void DirectoryPeers::fetch_info(const std::string& uid, std::function<void(const vc& reply)> done) {
    QckDone completion;
    // Reduces the directory client's four-argument completion to the reply alone, which is all the
    // store's callback takes.
    completion.callback = [done = std::move(done)](const vc& reply, const char*, const vc&,
                                                   const ValidPtr&) { done(reply); };
    directory_client().request("fetch-info", {vc(std::string_view(uid))}, std::move(completion));
}

} // namespace kavox
