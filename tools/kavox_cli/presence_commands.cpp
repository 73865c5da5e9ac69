/*
 * Registers the server-list, message-of-the-day, update and pal commands, and points the presence,
 * UI and update hooks at events. Pal list changes go to the message store and are followed by
 * presence().relogin(). Choosing a server disconnects the directory client and runs the table's
 * own login command, so connecting takes the same path as typed input.
 */
#include "tools/kavox_cli/presence_commands.h"

#include "core/ui_hooks.h"
#include "directory/directory_client.h"
#include "messages/message_store.h"
#include "presence/pal_rows.h"
#include "presence/presence.h"
#include "presence/server_list.h"
#include "presence/server_notices.h"
#include "presence/update_controller.h"
#include "server/id_forms.h"
#include "tools/kavox_cli/command_line.h"
#include "tools/kavox_cli/event_writer.h"

namespace kavox::cli {

namespace {

// 20 lower-case hexadecimal digits: the only text form of a user id.
std::optional<std::string> user_id_of(const std::string& text) {
    // The length must be twice kUserIdBytes and every character a lower-case hex digit; upper-case
    // digits are rejected.
    if (text.size() != 2 * kUserIdBytes ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return from_hex(text);
}

void list_pals() {
    std::vector<PalRow> rows = pal_rows();
    int online = 0;
    for (const PalRow& pal : rows) {
        emit_event(
            "pal",
            {{"user_id", to_hex(pal.uid)}, {"online", pal.online}, {"address", pal.address}});
        // The closing event's online count is the number of rows marked online.
        online += pal.online ? 1 : 0;
    }
    emit_event("pals_end", {{"count", rows.size()}, {"online", online}});
}

void list_servers() {
    const std::vector<ServerEntry>& entries = server_list().entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const ServerEntry& e = entries[i];
        // index is the position in entries, the number use-server takes.
        emit_event("server", {{"index", i},
                              {"name", e.name},
                              {"host", e.host},
                              {"address", e.ip + ":" + std::to_string(e.port)},
                              {"rating", e.rating},
                              {"category", e.category}});
    }
    emit_event("servers_end",
               {{"count", entries.size()}, {"selected", server_list().selected_address()}});
}

// Selects entry N and connects to it as `login` does.
void use_server(const CommandTable& table, const std::string& index_text) {
    auto index = whole_number(index_text);
    // Text that isn't a whole number and an index the list refuses give the same error.
    if (!index || !server_list().choose(*index)) {
        emit_event("error", {{"text", "no server " + index_text + " in the list"}});
        return;
    }
    emit_event("server_selected",
               {{"index", *index}, {"address", server_list().selected_address()}});
    // The old connection is dropped first so login runs against the newly selected address.
    directory_client().disconnect();
    table.run("login");
}

void show_motd() {
    const ServerNotices& n = server_notices();
    // An empty last message counts as none received.
    if (n.last_message().empty()) {
        emit_event("error", {{"text", "no message of the day from this server"}});
        return;
    }
    emit_event("motd", {{"text", n.last_message()}, {"update", n.update_flag()}});
}

} // namespace

void add_presence_commands(CommandTable& table) {
    Presence::Hooks& hooks = presence().hooks();
    // Pal arrivals and departures reach the output as pal_online and pal_offline with the id in
    // hex.
    hooks.pal_online = [](const std::string& uid, const std::string& address) {
        emit_event("pal_online", {{"user_id", to_hex(uid)}, {"address", address}});
    };
    hooks.pal_offline = [](const std::string& uid) {
        emit_event("pal_offline", {{"user_id", to_hex(uid)}});
    };
    ui_hooks().motd = [](const std::string& text, bool update) {
        emit_event("motd", {{"text", text}, {"update", update}});
    };
    table.add("servers", 0, 0, "servers", [](const CommandTable::Args&) { list_servers(); });
    // The closure keeps a reference to table, so the table must outlive its commands.
    table.add("use-server", 1, 1, "use-server N",
              [&table](const CommandTable::Args& args) { use_server(table, args[0]); });
    table.add("motd", 0, 0, "motd", [](const CommandTable::Args&) { show_motd(); });
    UpdateController::Hooks& updates = update_controller().hooks();
    updates.status = [](const std::string& text) { emit_event("update_status", {{"text", text}}); };
    updates.available = [](const std::string& path, const UpdateDescription& u) {
        emit_event("update_available", {{"file", path}, {"version", u.version}, {"text", u.text}});
    };
    updates.refused = [](const std::string& why) { emit_event("update_refused", {{"why", why}}); };
    table.add("check-update", 0, 0, "check-update", [](const CommandTable::Args&) {
        if (update_controller().fetching()) {
            emit_event("error", {{"text", "an update is being fetched"}});
            return;
        }
        update_controller().check();
    });
    table.add("pals", 0, 0, "pals", [](const CommandTable::Args&) { list_pals(); });
    // Shared by pal-add and pal; the name defaults to the user id text when none is given.
    auto add_pal = [](const CommandTable::Args& args) {
        auto uid = user_id_of(args[0]);
        if (!uid) {
            emit_event("error", {{"text", "a user id is 20 lower-case hexadecimal digits"}});
            return;
        }
        if (!message_store().add_pal(*uid, args.size() > 1 ? args[1] : args[0])) {
            emit_event("error", {{"text", "can't add the pal (list full or not writable)"}});
            return;
        }
        // relogin follows each successful change to the pal list, here and in pal-remove.
        presence().relogin();
        emit_event("pal_added", {{"user_id", args[0]}});
    };
    table.add("pal-add", 1, 2, "pal-add USER_ID [NAME]", add_pal);
    table.add("pal", 1, 2, "pal USER_ID [NAME] (as pal-add)", add_pal);
    table.add("pal-remove", 1, 1, "pal-remove USER_ID", [](const CommandTable::Args& args) {
        auto uid = user_id_of(args[0]);
        // A malformed id and an id not on the list give the same error.
        if (!uid || !message_store().remove_pal(*uid)) {
            emit_event("error", {{"text", "not a pal: " + args[0]}});
            return;
        }
        presence().relogin();
        emit_event("pal_removed", {{"user_id", args[0]}});
    });
}

} // namespace kavox::cli
