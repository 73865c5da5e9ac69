/*
 * Wires the message store into start-up, the idle tick and shutdown. start gives the store the own
 * user and the directory peers, sweeps silent correspondents and installs both channel receivers.
 * service refreshes the own user before moving deliveries, and stop removes the receivers before
 * resetting delivery and store.
 */
#include "app/message_service.h"

#include "call/channel_list.h"
#include "messages/channel_link.h"
#include "messages/delivery.h"
#include "messages/directory_peers.h"
#include "messages/message_store.h"
#include "messages/old_client_channel.h"
#include "presence/presence.h"
#include "server/identity.h"
#include "values/settings.h"

namespace kavox {

namespace {

DirectoryPeers& peers() {
    // One DirectoryPeers lives for the whole process; the store is handed its address at each
    // start.
    static DirectoryPeers instance;
    return instance;
}

OwnUser own_user() {
    OwnUser own;
    auto id = checked_bytes(identity().id());
    // An id that checked_bytes rejects becomes an empty string.
    own.id = id ? std::string(*id) : std::string();
    own.rating = content_rating();
    const UserConfigXfer& user = settings().user;
    own.name = user.username;
    own.description = user.description;
    own.first_name = user.first_name;
    own.no_cache = settings().zap.no_cache;
    own.rating_filter = settings().zap.ignore;
    return own;
}

} // namespace

void start_message_service() {
    message_store().start(own_user(), &peers());
    message_store().sweep_silent();
    channel_list().set_message_receiver(receive_on_channel);
    channel_list().set_old_message_receiver(
        old_client_handler(OldClientDialogue([](const std::string& uid, const std::string& host) {
            // An old client that reaches us is marked online at its host and given kOldClientTag
            // as its version.
            presence().note_online(uid, host);
            presence().note_version(uid, kOldClientTag);
        })));
}

bool service_messages(uint32_t now_ms) {
    // Settings may change while the program runs.
    message_store().set_own(own_user());
    return message_delivery().service(now_ms);
}

void stop_message_service() {
    channel_list().set_message_receiver(nullptr);
    channel_list().set_old_message_receiver(nullptr);
    message_delivery().reset();
    message_store().reset();
}

} // namespace kavox
