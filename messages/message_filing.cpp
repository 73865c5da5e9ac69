/*
 * Files messages in per-correspondent folders named by hex id and ".usr". A received message moves
 * from the inbox into its sender's folder; a sent one is copied into each recipient's folder with
 * its own attachment copy. In-memory indexes follow the disk: received_ and the summary lists,
 * filed_stamps_ (loaded per sender on first use) for duplicate checks, attachment_users_ so an
 * attachment shared by several messages is removed only with the last, user_list_ in folder name
 * order, and known_users_ so info is requested once per user.
 */
#include "messages/message_store.h"

#include <algorithm>

#include "core/kt_log.h"
#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

std::string in_folder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

// Names that fail the folder check are left out, so later path building only sees "<20 hex>.usr"
// names.
std::vector<std::string> user_folders() {
    std::vector<std::string> folders;
    for (std::string& name : folders_in(".", kUserFolderEnding))
        if (is_user_folder_name(name))
            folders.push_back(std::move(name));
    return folders;
}

// The same message by its sender and authenticity tag.
bool same_message(const vc& a, const vc& b) {
    // An empty stamp never matches, so two unstamped messages never count as the same.
    return is_well_formed(a) && is_well_formed(b) && sender_of(a) == sender_of(b) &&
           !stamp_of(a).empty() && stamp_of(a) == stamp_of(b);
}

// True when `folder` holds, under `ending`, the same message.
bool folder_holds(const std::string& folder, const char* ending, const vc& message) {
    // Loads every file under the ending, so the cost grows with the folder.
    for (const std::string& name : files_in(folder, ending)) {
        vc filed;
        if (load_plain_value(filed, in_folder(folder, name)) && same_message(filed, message))
            return true;
    }
    return false;
}

} // namespace

// Only a message present in received_ can be filed; any failure before the save leaves the inbox
// copy and the indexes untouched.
bool MessageStore::file_received(const std::string& message_id) {
    if (!is_id_text(message_id))
        return false;
    auto it = received_.find(message_id);
    if (it == received_.end())
        return false;
    const vc& message = it->second;
    std::string sender = sender_of(message);
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(sender)));
    if (!folder || !make_folder(*folder))
        return false;
    if (!known_users_.count(sender)) {
        // The first message from an unknown sender seeds an info request with defaults built from
        // the message's card; known_users_ keeps it to one request.
        request_info(sender, default_info(sender, checked_elem(message, kMsgCard).value_or(vc())));
        known_users_.insert(sender);
    }
    // The filed copy is whole on disk before the inbox copy goes, so a crash leaves one of
    // them (or both, which files the same name again).
    if (save_value_file(message, in_folder(*folder, message_id + kReceivedEnding)) != 1)
        return false;
    if (std::string stamp = stamp_of(message); !stamp.empty())
        filed_stamps(sender).insert(stamp);
    remove_file(in_folder(kInbox, message_id + kInboxEnding));
    received_.erase(it);
    remove_summary(pending_list_, message_id);
    remove_summary(new_messages_, message_id);
    return true;
}

// A malformed file is deleted. The result is true only when every recipient's folder got its copy
// and, where there is one, its attachment copy; a recipient without a 10-byte id makes it false.
bool MessageStore::file_sent(const std::string& path, bool after_crash) {
    vc message;
    if (!load_plain_value(message, path))
        return false;
    if (!is_well_formed(message)) {
        remove_file(path);
        return false;
    }
    std::optional<std::string> attachment = attachment_of(message);
    vc recipients = message[kMsgRecipients];
    bool all = true;
    for (int i = 0; i < recipients.num_elems(); ++i) {
        std::optional<std::string> folder = user_folder_of(recipients[i]);
        if (!folder || !make_folder(*folder)) {
            all = false;
            continue;
        }
        // Filing again after a crash part way through adds no second copy.
        if (after_crash && folder_holds(*folder, kSentEnding, message))
            continue;
        vc copy = message.copy();
        vc body = message[kMsgBody].copy();
        copy.put(kMsgBody) = body;
        if (attachment) {
            // Each recipient gets an attachment copy under a new name stored next to its filed
            // copy; when the file copy fails, the body's attachment entry is left unchanged and
            // the filing counts as incomplete.
            std::string copy_name = fresh_id_text() + kCopyAttachmentEnding;
            if (copy_file_new(*attachment, in_folder(*folder, copy_name)))
                body.put(kBodyAttachment) = vc(std::string_view(copy_name));
            else
                all = false;
        }
        // Filed copies get fresh random names, not the queue id, which is why the after-crash
        // check compares sender and stamp.
        if (save_value_file(copy, in_folder(*folder, fresh_id_text() + kSentEnding)) != 1)
            all = false;
    }
    return all;
}

bool MessageStore::delete_message(const std::string& folder, const std::string& id) {
    // The name checks keep both parts of the path to a folder and file name; received is tried
    // before sent, and the first file actually removed decides the result.
    if (!is_user_folder_name(folder) || !is_id_text(id) || !is_plain_folder(folder))
        return false;
    for (const char* ending : {kReceivedEnding, kSentEnding}) {
        std::string path = in_folder(folder, id + ending);
        vc message;
        bool loaded = load_plain_value(message, path);
        if (!remove_file(path))
            continue;
        // The attachment is known only when the file loaded before removal.
        std::optional<std::string> name = loaded ? attachment_of(message) : std::nullopt;
        // A sent copy's attachment lives next to it; a received one in the working folder.
        if (name && std::string_view(ending) == kSentEnding) {
            remove_file(in_folder(folder, *name));
        } else if (name) {
            // Unindexing first means only other messages count: users {A, B} with A deleted leave
            // {B}, so the shared file stays.
            unindex_attachment(id, message);
            if (!attachment_shared(*name, id))
                remove_file(*name);
        }
        return true;
    }
    return false;
}

// The message comes from received_ when held there, else from its inbox file; indexes are dropped
// before the sharing check, which excludes this id either way.
void MessageStore::forget_message(const std::string& message_id) {
    if (!is_id_text(message_id))
        return;
    vc message;
    auto it = received_.find(message_id);
    std::string path = in_folder(kInbox, message_id + kInboxEnding);
    if (it != received_.end())
        message = it->second;
    else
        load_plain_value(message, path);
    drop_from_indexes(message_id);
    if (std::optional<std::string> name =
            is_well_formed(message) ? attachment_of(message) : std::nullopt;
        name && !attachment_shared(*name, message_id))
        remove_file(*name);
    remove_file(path);
}

std::set<std::string>& MessageStore::filed_stamps(const std::string& sender) {
    // The first request per sender scans its folder's received copies for stamps; later calls
    // return the cached set. A sender without a valid folder name gets an empty set that stays
    // cached.
    auto [it, fresh] = filed_stamps_.try_emplace(sender);
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(sender)));
    if (fresh && folder) {
        for (const std::string& name : files_in(*folder, kReceivedEnding)) {
            vc filed;
            if (load_plain_value(filed, in_folder(*folder, name)) && is_well_formed(filed) &&
                sender_of(filed) == sender && !stamp_of(filed).empty())
                it->second.insert(stamp_of(filed));
        }
    }
    return it->second;
}

void MessageStore::drop_from_indexes(const std::string& message_id) {
    remove_summary(inbox_index_, message_id);
    remove_summary(new_messages_, message_id);
    remove_summary(browser_list_, message_id);
    remove_summary(pending_list_, message_id);
    // Only a message still in received_ is unindexed here.
    if (auto it = received_.find(message_id); it != received_.end()) {
        unindex_attachment(message_id, it->second);
        received_.erase(it);
    }
}

// Rebuilds the attachment index from disk; a message's id is its received file name without the
// ending.
void MessageStore::index_filed_attachments() {
    attachment_users_.clear();
    std::string_view ending(kReceivedEnding);
    for (const std::string& folder : user_folders())
        for (const std::string& file : files_in(folder, ending)) {
            vc message;
            if (load_plain_value(message, in_folder(folder, file)))
                index_attachment(file.substr(0, file.size() - ending.size()), message);
        }
}

void MessageStore::index_attachment(const std::string& id, const vc& message) {
    if (std::optional<std::string> name =
            is_well_formed(message) ? attachment_of(message) : std::nullopt)
        attachment_users_[*name].insert(id);
}

void MessageStore::unindex_attachment(const std::string& id, const vc& message) {
    std::optional<std::string> name =
        is_well_formed(message) ? attachment_of(message) : std::nullopt;
    auto it = name ? attachment_users_.find(*name) : attachment_users_.end();
    if (it == attachment_users_.end())
        return;
    it->second.erase(id);
    // Empty sets are erased, so every name left in attachment_users_ has at least one user.
    if (it->second.empty())
        attachment_users_.erase(it);
}

bool MessageStore::attachment_shared(const std::string& name, const std::string& except_id) const {
    auto it = attachment_users_.find(name);
    if (it == attachment_users_.end())
        return false;
    const std::set<std::string>& ids = it->second;
    // For users {X}: except X gives false, except Y gives true; {X, Y} gives true whatever is
    // excepted.
    return ids.size() > 1 || (ids.size() == 1 && *ids.begin() != except_id);
}

bool MessageStore::delete_user(const std::string& folder) {
    std::optional<std::string> id = id_of_user_folder(folder);
    if (!id)
        return false;
    known_users_.erase(*id);
    for (const std::string& file : files_in(folder, kReceivedEnding)) {
        vc message;
        if (load_plain_value(message, in_folder(folder, file)))
            unindex_attachment(file.substr(0, kIdTextChars), message);
    }
    bool removed = remove_folder(folder);
    load_user_index();
    return removed;
}

// A folder with no sent or received copy, unless it belongs to a pal, is moved into the trash
// under the same name, replacing any same-named file already there; the user list is then rebuilt.
void MessageStore::sweep_silent() {
    for (const std::string& folder : user_folders()) {
        if (!files_in(folder, kSentEnding).empty() || !files_in(folder, kReceivedEnding).empty())
            continue;
        // A pal's folder holds the name the user gave; it stays though nothing was filed yet.
        if (is_pal(*id_of_user_folder(folder)))
            continue;
        known_users_.erase(*id_of_user_folder(folder));
        std::string aside = in_folder(kTrash, folder);
        if (!make_folder(kTrash) || !make_folder(aside))
            continue;
        for (const std::string& file : files_in(folder)) {
            remove_file(in_folder(aside, file));
            move_file(in_folder(folder, file), in_folder(aside, file));
        }
        remove_folder(folder);
    }
    load_user_index();
}

// Rebuilds user_list_ in listing order. A missing or invalid info file is deleted and, for a user
// not yet known, info is requested with the placeholder [hex id, "", nil].
void MessageStore::load_user_index() {
    user_list_.clear();
    for (const std::string& folder : user_folders()) {
        std::string id = *id_of_user_folder(folder);
        vc info;
        std::string path = in_folder(folder, kInfoFile);
        if (load_plain_value(info, path) && is_valid_info(info)) {
            user_list_.push_back(user_entry(folder, id, info));
            known_users_.insert(id);
            continue;
        }
        remove_file(path);
        if (!known_users_.count(id)) {
            known_users_.insert(id);
            request_info(id, vector_of({vc(std::string_view(to_hex(id))), vc(""), vc()}));
        }
    }
}

void MessageStore::index_user(const std::string& folder, const vc& info) {
    std::string id = *id_of_user_folder(folder);
    known_users_.insert(id);
    // The list is in folder name order, as the folder listing gives it.
    auto at = std::find_if(user_list_.begin(), user_list_.end(), [&](const vc& entry) {
        return checked_bytes(entry[0]).value_or("") >= folder;
    });
    if (at != user_list_.end() && checked_bytes((*at)[0]) == folder)
        *at = user_entry(folder, id, info);
    else
        user_list_.insert(at, user_entry(folder, id, info));
}

vc MessageStore::user_entry(const std::string& folder, const std::string& id,
                            const vc& info) const {
    // An entry is [folder, info, nil, true when the user is ignored else nil].
    return vector_of({vc(std::string_view(folder)), info, vc(), is_ignored(id) ? vc_t() : vc()});
}

// Keyed by file name with its ending, so received and sent copies with the same id stay apart; an
// invalid folder name yields an empty map.
std::map<std::string, vc> MessageStore::folder_messages(const std::string& folder) const {
    std::map<std::string, vc> messages;
    if (!is_user_folder_name(folder))
        return messages;
    for (const char* ending : {kReceivedEnding, kSentEnding})
        for (const std::string& file : files_in(folder, ending)) {
            vc message;
            if (load_plain_value(message, in_folder(folder, file)) && is_well_formed(message))
                messages[file] = message;
        }
    return messages;
}

} // namespace kavox
