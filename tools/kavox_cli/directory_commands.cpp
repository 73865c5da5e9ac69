/*
 * Adds the directory-server commands and hooks the directory client so that its list replies and
 * connection changes become events. A single ListView remembers the users and rooms of the last
 * list. The first list after login or close gives one "directory" summary, and each later list is
 * told as joins, name changes, room changes, leaves and removals. Room requests finish later
 * through a QckDone built by room_completion, which reports success or the server's reason.
 * "call-user" resolves a directory entry to its address and starts a call channel, as "call" does.
 */
#include "tools/kavox_cli/directory_commands.h"

#include <map>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "directory/directory_client.h"
#include "net/tube_address.h"
#include "presence/server_list.h"
#include "server/id_forms.h"
#include "tools/kavox_cli/event_writer.h"

namespace kavox::cli {

namespace {

nlohmann::ordered_json user_fields(const DirectoryEntry& e) {
    // The user id is sent as hex text.
    return {{"name", e.name},       {"user_id", to_hex(e.uid)}, {"address", e.address},
            {"online", e.online},   {"audio", e.has_audio},     {"video", e.has_video},
            {"comment", e.comment}, {"location", e.location},   {"old_client", e.old_client}};
}

nlohmann::ordered_json room_fields(const DirectoryEntry& e) {
    // A room has a password when its comment is exactly "password".
    return {{"name", e.name}, {"members", e.count}, {"password", e.comment == "password"}};
}

bool is_user(const DirectoryEntry& e) {
    // Entries that are neither a room nor carry a user id are left out of every list and event.
    return !e.is_room() && !e.uid.empty();
}

// What the last list held, so each update can be told as the changes it made.
struct ListView {
    bool shown = false;
    // Users are keyed by id, so a renamed user gives "user_changed"; rooms are keyed by name, so a
    // renamed room shows as one "room_changed" and one "room_removed".
    std::map<std::string, std::string> users; // uid -> name
    std::map<std::string, int> rooms;         // name -> members

    void update(const DirectoryList& list) {
        std::map<std::string, std::string> now_users;
        std::map<std::string, int> now_rooms;
        for (const DirectoryEntry& e : list.entries()) {
            if (is_user(e))
                now_users[e.uid] = e.name;
            else if (e.is_room())
                now_rooms[e.name] = e.count;
        }
        if (!shown) {
            emit_event("directory", {{"users", now_users.size()}, {"rooms", now_rooms.size()}});
        } else {
            // For users only the name is compared: a change of address, status or comment alone
            // gives no event. For rooms, if they were {A:3} and are now {A:4, B:1}, there is a
            // "room_changed" for A and for B, and nothing is removed.
            for (const DirectoryEntry& e : list.entries()) {
                if (is_user(e)) {
                    auto it = users.find(e.uid);
                    if (it == users.end())
                        emit_event("user_joined", user_fields(e));
                    else if (it->second != e.name)
                        emit_event("user_changed", user_fields(e));
                } else if (e.is_room()) {
                    auto it = rooms.find(e.name);
                    if (it == rooms.end() || it->second != e.count)
                        emit_event("room_changed", room_fields(e));
                }
            }
            // Leaves are found from the old maps, after all joins and changes of this list have
            // been sent.
            for (auto& [uid, name] : users) {
                if (!now_users.count(uid))
                    emit_event("user_left", {{"name", name}, {"user_id", to_hex(uid)}});
            }
            for (auto& [name, count] : rooms) {
                if (!now_rooms.count(name))
                    emit_event("room_removed", {{"name", name}});
            }
        }
        // The new maps become the reference for the next update.
        shown = true;
        users.swap(now_users);
        rooms.swap(now_rooms);
    }
};

ListView& list_view() {
    // One view per process, shared by the hooks and by "login".
    static ListView view;
    return view;
}

void install_hooks() {
    DirectoryClient::Hooks& h = directory_client().hooks();
    h.directory_update = [](const DirectoryList& list) {
        // A list reply ends the fetch before the list is compared.
        directory_client().set_fetching(false);
        list_view().update(list);
    };
    h.logged_in = [] { emit_event("logged_in", {{"server", directory_client().server()}}); };
    h.closed = [](const std::string& why) {
        // Resetting the view makes the next list after a reconnect a fresh summary rather than a
        // diff against a closed session.
        list_view() = ListView();
        emit_event("directory_closed", {{"reason", why}});
    };
}

// A room request's completion: an event on success, the system's error text otherwise.
QckDone room_completion(const char* event, const char* verb) {
    QckDone done;
    done.callback = [event, verb](const vc& reply, const char*, const vc& context,
                                  const ValidPtr&) {
        // Element 1 of the reply holds the result; a missing or nil one counts as failure.
        std::optional<vc> result = checked_elem(reply, 1);
        if (result && !result->is_nil()) {
            // The room named is the request's context, which create and delete set to the room
            // name.
            emit_event(event, {{"room", context.peek_text()}});
            return;
        }
        std::optional<vc> reason = checked_elem(reply, 2);
        // Element 2 is shown as the reason when it is bytes; otherwise a generic text is used.
        auto why = reason ? checked_bytes(*reason) : std::nullopt;
        emit_event("error", {{"text", std::string("Can't ") + verb + " room now because " +
                                          std::string(why.value_or("of an unknown error")) + "."}});
    };
    return done;
}

const DirectoryEntry* find_user(const std::string& name_or_uid) {
    DirectoryList& list = directory_client().list();
    // A word of exactly 2 * kUserIdBytes characters is tried as a hex user id first; if no user
    // has that id it is looked up as a name, so a name of that length still works.
    if (name_or_uid.size() == 2 * kUserIdBytes) {
        if (const DirectoryEntry* e = list.find_user(from_hex(name_or_uid)))
            return e;
    }
    return list.find_user_by_name(name_or_uid);
}

} // namespace

void add_directory_commands(CommandTable& table) {
    install_hooks();
    table.add("login", 0, 1, "login [HOST:PORT]", [](const CommandTable::Args& a) {
        // Without an argument the server selected in the server list is used.
        std::string server = a.empty() ? server_list().selected_address() : a[0];
        // Unlike "call", a port is required here: a missing port or one of 0 is refused.
        if (address_host(server).empty() || address_port(server) <= 0) {
            emit_event("error", {{"text", "bad address " + server}});
            return;
        }
        // The view is reset before connecting so the first list of this session is a summary.
        list_view() = ListView();
        // Only an answer of 1 counts as started; inhibited() tells a refusal by the server apart
        // from a failure to connect.
        if (directory_client().connect(server, "") != 1) {
            emit_event("error", {{"text", directory_client().inhibited()
                                              ? "the directory server turned this client away"
                                              : "can't connect to " + server}});
            return;
        }
        emit_event("directory_status", {{"text", directory_client().status_text()}});
    });
    table.add("logout", 0, 0, "logout", [](const CommandTable::Args&) {
        // The error is only a report: disconnect runs whatever the state.
        if (directory_client().login_state() == DirectoryClient::Login::none &&
            !directory_client().connecting())
            emit_event("error", {{"text", kNotConnectedText}});
        directory_client().disconnect();
    });
    table.add("users", 0, 0, "users", [](const CommandTable::Args&) {
        size_t count = 0;
        for (const DirectoryEntry& e : directory_client().list().entries()) {
            if (is_user(e)) {
                emit_event("user", user_fields(e));
                ++count;
            }
        }
        emit_event("users_end", {{"count", count}});
    });
    table.add("rooms", 0, 0, "rooms", [](const CommandTable::Args&) {
        size_t count = 0;
        for (const DirectoryEntry& e : directory_client().list().entries()) {
            if (e.is_room()) {
                emit_event("room", room_fields(e));
                ++count;
            }
        }
        // rooms_end also names the room the client is in.
        emit_event("rooms_end", {{"count", count}, {"current", directory_client().room()}});
    });
    table.add("enter", 1, 2, "enter ROOM [PASSWORD]", [](const CommandTable::Args& a) {
        directory_client().enter_room(a[0], a.size() > 1 ? a[1] : std::string(),
                                      room_completion("room_entered", "enter"));
    });
    table.add("create", 1, 2, "create ROOM [PASSWORD]", [](const CommandTable::Args& a) {
        QckDone done = room_completion("room_created", "create");
        done.context = vc(std::string_view(a[0]));
        // The password is empty when none is given.
        directory_client().create_room(a[0], a.size() > 1 ? a[1] : std::string(), done);
    });
    table.add("delete", 1, 1, "delete ROOM", [](const CommandTable::Args& a) {
        QckDone done = room_completion("room_deleted", "delete");
        done.context = vc(std::string_view(a[0]));
        directory_client().delete_room(a[0], done);
    });
    table.add("call-user", 1, 1, "call-user NAME|UID", [](const CommandTable::Args& a) {
        const DirectoryEntry* e = find_user(a[0]);
        if (!e) {
            emit_event("error", {{"text", "no user " + a[0] + " in the directory"}});
            return;
        }
        std::string host = address_host(e->address);
        // The entry's address must hold a host and a positive port; no password is sent.
        long port = address_port(e->address);
        if (host.empty() || port <= 0) {
            emit_event("error", {{"text", "no address for " + a[0] + " in the directory"}});
            return;
        }
        MMChannel& c = channel_list().create();
        emit_event("calling", {{"channel", c.id()}, {"target", e->address}, {"user", e->name}});
        c.start_call(host, static_cast<int>(port), std::nullopt);
    });
}

} // namespace kavox::cli
