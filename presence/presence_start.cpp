/*
 * Wires the presence service to the rest of the client: start and stop, the invisible and
 * server-address settings, and the directory and message-store hooks. Those hooks feed server
 * lists, the message of the day, update offers and sightings into the presence-side services.
 * start_presence gives presence its pal source and visibility before start. stop_presence sends
 * logged-out before stopping and only then drops the pal source. install_server_services sets
 * callbacks that remove_server_services later clears to null, so the two are meant to be paired.
 */
#include "presence/presence_start.h"

#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "directory/directory_client.h"
#include "messages/directory_peers.h"
#include "messages/message_store.h"
#include "presence/notification_sounds.h"
#include "presence/presence.h"
#include "presence/server_list.h"
#include "presence/server_notices.h"
#include "presence/store_pals.h"
#include "presence/update_controller.h"
#include "values/settings.h"

namespace kavox {

namespace {

// One StorePals for the whole run, built on first use; presence holds a pointer to it between
// start_presence and stop_presence.
StorePals& store_pals() {
    static StorePals pals;
    return pals;
}

// Online users the directory list also carries are reached at the list's address.
void take_directory_addresses() {
    // Addresses are gathered first and applied in a second loop, so note_directory_address never
    // runs while presence().online() is being iterated.
    DirectoryPeers directory;
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [uid, address] : presence().online())
        if (std::optional<std::string> ip = directory.reported_address(uid))
            found.emplace_back(uid, *ip);
    for (const auto& [uid, ip] : found)
        presence().note_directory_address(uid, ip);
}

} // namespace

std::string presence_server_setting() {
    vc value = settings().get("network", "presence server").value_or(vc());
    auto text = checked_bytes(value);
    // An empty or non-text setting falls back to kDefaultPresenceServer.
    return text && !text->empty() ? std::string(*text) : kDefaultPresenceServer;
}

bool invisible_setting() {
    std::optional<vc> value = settings().get("dir", "invis");
    // An absent, non-integer or zero value reads as visible.
    return value && checked_int(*value).value_or(0) != 0;
}

void set_invisible_setting(bool on) {
    settings().set("dir", "invis", on ? "1" : "0");
    presence().send_state(on);
}

bool start_presence() {
    presence().set_pal_source(&store_pals());
    presence().set_invisible(invisible_setting());
    std::string server = presence_server_setting();
    if (presence().start(server))
        return true;
    core_log().write("presence: a socket could not be set up (server ", server.c_str(), ")\n");
    return false;
}

void stop_presence() {
    presence().send_logged_out();
    presence().stop();
    presence().set_pal_source(nullptr);
}

void install_server_services(const std::string& rating) {
    server_list().load(rating);
    server_notices().reset();
    server_notices().set_show([](const std::string& message, bool update) {
        if (ui_hooks().motd)
            ui_hooks().motd(message, update);
    });
    DirectoryClient::Hooks& h = directory_client().hooks();
    h.server_list = [](const vc& reply) { server_list().new_list(reply); };
    // Each full list updates the notices first, so counters_on already reflects this list's
    // options when the message store reads it.
    h.full_list = [](const vc& list) {
        server_notices().extract_motd(list);
        // The server's options say whether the message counters run.
        message_store().set_counting(server_notices().counters_on());
        take_directory_addresses();
    };
    update_controller().reset();
    h.update_offer = [](const vc& reply) { update_controller().offer(reply); };
    install_notification_sounds();
    message_store().hooks().sighted = [](const std::string& uid, const std::string& host) {
        presence().note_online(uid, host);
    };
}

void remove_server_services() {
    DirectoryClient::Hooks& h = directory_client().hooks();
    h.server_list = nullptr;
    h.full_list = nullptr;
    h.update_offer = nullptr;
    server_notices().set_show(nullptr);
    remove_notification_sounds();
    message_store().hooks().sighted = nullptr;
}

} // namespace kavox
