/*
 * Registers the recorded-message commands and turns message store and delivery hooks into events.
 * User ids are typed as hex and turned into raw bytes by uid_arg, while message ids stay as text
 * once message_id_arg has checked them. Lookups go to the inbox first and then to each user's
 * folder, where a filed message's file name starts with its id. Sending copies an attachment in,
 * queues the message and starts delivery, whose outcome comes back through the delivered and
 * failed hooks installed here.
 */
#include "tools/kavox_cli/message_commands.h"

#include "messages/delivery.h"
#include "messages/message_ids.h"
#include "messages/message_store.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "tools/kavox_cli/event_writer.h"
#include "tools/kavox_cli/message_export.h"
#include "values/vector_of.h"

namespace kavox::cli {

namespace {

// Answers the bytes of element index of v, or an empty string when that element is missing or not
// bytes.
std::string bytes_at(const vc& v, int index) {
    auto e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

// A user id given as its 20 hex digits; an error event otherwise.
std::optional<std::string> uid_arg(const std::string& text) {
    // Answers the id as raw bytes, not as the hex text.
    if (!is_id_text(text)) {
        emit_event("error", {{"text", "a user id is 20 lower-case hexadecimal digits"}});
        return std::nullopt;
    }
    return from_hex(text);
}

// Only checks the form; callers go on using the hex text as the id.
bool message_id_arg(const std::string& text) {
    if (is_id_text(text))
        return true;
    emit_event("error", {{"text", "a message id is 20 lower-case hexadecimal digits"}});
    return false;
}

// The attachment is copied in under a fresh attachment name; a picture keeps ".jpg".
std::optional<std::string> take_in_attachment(const std::string& path) {
    // Only a lower-case .jpg or .jpeg ending counts as a picture, so "photo.JPG" gets ".qlm".
    bool picture = path.ends_with(".jpg") || path.ends_with(".jpeg");
    std::string name = fresh_id_text() + (picture ? ".jpg" : ".qlm");
    if (!copy_file_new(path, name)) {
        emit_event("error", {{"text", "can't read attachment " + path}});
        return std::nullopt;
    }
    return name;
}

nlohmann::ordered_json message_fields(const vc& message) {
    vc body = body_of(message);
    // "to" shows only the first recipient.
    nlohmann::ordered_json fields = {{"from", to_hex(sender_of(message))},
                                     {"to", to_hex(bytes_at(message[kMsgRecipients], 0))},
                                     {"text", text_of(message)}};
    std::optional<std::string> attachment = attachment_of(message);
    fields["attachment"] = attachment ? nlohmann::ordered_json(*attachment) : nullptr;
    auto additions = checked_elem(message, kMsgAdditions);
    // Verified unless the message has additions whose second element equals kUnverified; a message
    // without additions counts as verified.
    fields["verified"] = !additions || bytes_at(*additions, 1) != kUnverified;
    return fields;
}

void install_message_events() {
    message_store().hooks().received = [](const vc& summary, bool verified) {
        // The summary holds the sender at 0, the size at 1 and the message id at 2; a size that
        // isn't an integer shows as 0.
        std::string id = bytes_at(summary, 2);
        nlohmann::ordered_json fields = {{"id", id},
                                         {"from", to_hex(bytes_at(summary, 0))},
                                         {"size", checked_int(summary[1]).value_or(0)},
                                         {"verified", verified}};
        // The attachment key is set only when the message is already in the inbox; otherwise the
        // event has no attachment field at all.
        auto it = message_store().received().find(id);
        if (it != message_store().received().end()) {
            std::optional<std::string> a = attachment_of(it->second);
            fields["attachment"] = a ? nlohmann::ordered_json(*a) : nullptr;
        }
        emit_event("msg_received", std::move(fields));
    };
    MessageDelivery::Hooks& h = message_delivery().hooks();
    h.delivered = [](const std::string& queue_id, const std::string& recipient) {
        emit_event("msg_delivered", {{"queue_id", queue_id}, {"to", recipient}});
    };
    h.failed = [](const std::string& queue_id, const std::string& why) {
        emit_event("msg_failed", {{"queue_id", queue_id}, {"text", why}});
    };
}

void send(const CommandTable::Args& a) {
    std::optional<std::string> to = uid_arg(a[0]);
    if (!to)
        return;
    std::string attachment;
    // The attachment is copied in before queuing so the queued message can name it.
    if (a.size() == 3) {
        std::optional<std::string> name = take_in_attachment(a[2]);
        if (!name)
            return;
        attachment = *name;
    }
    std::optional<std::string> id =
        message_store().queue_message(vector_of({vc(std::string_view(*to))}), a[1], attachment);
    // On failure the copied attachment is removed again so it doesn't outlive the message.
    if (!id) {
        remove_file(attachment);
        emit_event("error", {{"text", "Can't Q message, free up some diskspace and try again."}});
        return;
    }
    // msg_queued is emitted before delivery starts, with the id as the user typed it.
    emit_event("msg_queued", {{"queue_id", *id}, {"to", a[0]}});
    message_delivery().deliver(*id);
}

// The folder and file of a filed message with this id, received or sent.
std::optional<std::pair<std::string, vc>> find_filed(const std::string& id) {
    // Scans every user folder; the first file whose name begins with the id wins, and its folder
    // comes with it so msg-delete knows where to delete.
    for (const vc& user : message_store().user_list()) {
        std::string folder = bytes_at(user, 0);
        for (const auto& [file, message] : message_store().folder_messages(folder))
            if (file.rfind(id, 0) == 0)
                return std::make_pair(folder, message);
    }
    return std::nullopt;
}

std::optional<vc> find_message(const std::string& id) {
    // The inbox is searched before the filed messages.
    auto it = message_store().received().find(id);
    if (it != message_store().received().end())
        return it->second;
    if (auto filed = find_filed(id))
        return filed->second;
    return std::nullopt;
}

} // namespace

void add_message_commands(CommandTable& table) {
    // The hooks are set as the commands are added, replacing whatever handlers the store and
    // delivery held.
    install_message_events();
    table.add("msg-send", 2, 3, "msg-send UID TEXT [ATTACHMENT]", send);
    table.add("msg-inbox", 0, 0, "msg-inbox", [](const CommandTable::Args&) {
        for (const auto& [id, message] : message_store().received()) {
            nlohmann::ordered_json fields = message_fields(message);
            fields["id"] = id;
            emit_event("msg", std::move(fields));
        }
        // The end marker follows even an empty inbox, so a reader can tell the list is complete.
        emit_event("msg_inbox_end");
    });
    table.add("msg-save", 1, 1, "msg-save ID", [](const CommandTable::Args& a) {
        if (!message_id_arg(a[0]))
            return;
        if (message_store().file_received(a[0]))
            emit_event("msg_saved", {{"id", a[0]}});
        else
            emit_event("error", {{"text", "no message " + a[0] + " in the inbox"}});
    });
    table.add("msg-delete", 1, 1, "msg-delete ID", [](const CommandTable::Args& a) {
        if (!message_id_arg(a[0]))
            return;
        bool done = false;
        // An inbox message is forgotten directly; otherwise the filed copy is deleted from the
        // folder find_filed found.
        if (message_store().received().count(a[0])) {
            message_store().forget_message(a[0]);
            done = true;
        } else if (auto filed = find_filed(a[0])) {
            done = message_store().delete_message(filed->first, a[0]);
        }
        if (done)
            emit_event("msg_deleted", {{"id", a[0]}});
        else
            emit_event("error", {{"text", "no message " + a[0]}});
    });
    table.add("msg-list", 1, 1, "msg-list UID", [](const CommandTable::Args& a) {
        std::optional<std::string> uid = uid_arg(a[0]);
        if (!uid)
            return;
        for (const auto& [file, message] :
             message_store().folder_messages(*user_folder_of(vc(std::string_view(*uid))))) {
            nlohmann::ordered_json fields = message_fields(message);
            // The id is the first kIdTextChars characters of the file name; a name ending in
            // kSentEnding is a sent copy.
            fields["id"] = file.substr(0, kIdTextChars);
            fields["kind"] = file.ends_with(kSentEnding) ? "sent" : "received";
            emit_event("msg_filed", std::move(fields));
        }
        emit_event("msg_list_end", {{"user_id", a[0]}});
    });
    table.add("msg-export", 2, 2, "msg-export ID DIR", [](const CommandTable::Args& a) {
        if (!message_id_arg(a[0]))
            return;
        std::optional<vc> message = find_message(a[0]);
        if (!message) {
            emit_event("error", {{"text", "no message " + a[0]}});
            return;
        }
        std::string error;
        std::vector<std::string> files = export_message(*message, a[0], a[1], error);
        // Success is judged by error alone, so files written before a failure are not reported.
        if (!error.empty())
            emit_event("error", {{"text", error}});
        else
            emit_event("msg_exported", {{"id", a[0]}, {"files", files}});
    });
    // The lists: each command takes a user id and answers with its own event.
    struct ListCommand {
        const char* name;
        const char* event;
        void (*change)(const std::string& uid);
    };
    // Captureless lambdas convert to the function pointer in change, which lets this table be
    // constexpr.
    static constexpr ListCommand kLists[] = {
        {"ignore", "ignored", [](const std::string& u) { message_store().ignore(u); }},
        {"unignore", "unignored", [](const std::string& u) { message_store().unignore(u); }},
        {"accept", "accepted", [](const std::string& u) { message_store().add_accept(u); }},
        {"timing", "timing", [](const std::string& u) { message_store().set_timing(u, true); }},
        {"untiming", "untiming",
         [](const std::string& u) { message_store().set_timing(u, false); }},
        {"noise", "noise", [](const std::string& u) { message_store().set_noise(u, true); }},
        {"unnoise", "unnoise", [](const std::string& u) { message_store().set_noise(u, false); }},
    };
    for (const ListCommand& list : kLists)
        table.add(list.name, 1, 1, std::string(list.name) + " UID",
                  [list](const CommandTable::Args& a) {
                      // change gets the raw bytes while the event echoes the hex text the user
                      // typed.
                      if (auto uid = uid_arg(a[0])) {
                          list.change(*uid);
                          emit_event(list.event, {{"user_id", a[0]}});
                      }
                  });
}

} // namespace kavox::cli
