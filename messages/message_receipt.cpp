/*
 * Accepts incoming messages and rebuilds the inbox through one path. receive_direct checks a
 * record; on a link it gives the record a local id and receive-time additions, and with no link it
 * requires the stored id. receive_from_step6 then drops ignored senders and repeats, requests info
 * for new senders, and updates the summary lists and the received map. For a link it also saves
 * the inbox file, replies and records the sender's address. A return of 1 means handled, whether
 * kept or dropped; -1 means rejected, and reload_inbox deletes such a file.
 */
#include "messages/message_store.h"

#include <ctime>
#include <functional>

#include "core/kt_log.h"
#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

// How long a no_cache connection stays open after the reply: 30000 ms.
constexpr uint32_t kLingerMs = 30000;

std::string bytes_or_empty(const vc& v, int index) {
    auto e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

// Ids and sizes only: a message's text never reaches the log.
void log_message(const char* what, const vc& message) {
    std::string line = what;
    // Only the first 10 bytes of the sender id are logged, in hex.
    line += to_hex(sender_of(message).substr(0, 10));
    line += " id ";
    line += message_id_of(message).value_or("-");
    line += " text ";
    line += std::to_string(text_of(message).size());
    line += " bytes\n";
    core_log().write(line.c_str());
}

std::string inbox_path(const std::string& id) {
    return std::string(kInbox) + "/" + id + kInboxEnding;
}

// Every readable inbox file: a malformed one is deleted with `bogus_log`, the others go to
// `each` with their path and the id their name gives.
void for_each_inbox_record(const char* bogus_log,
                           const std::function<void(const std::string& path,
                                                    const std::string& stem, vc& message)>& each) {
    std::string_view ending(kInboxEnding);
    for (const std::string& name : files_in(kInbox, ending)) {
        std::string path = std::string(kInbox) + "/" + name;
        vc message;
        if (!load_plain_value(message, path))
            continue;
        if (!is_well_formed(message)) {
            remove_file(path);
            core_log().write(bogus_log);
            continue;
        }
        each(path, name.substr(0, name.size() - ending.size()), message);
    }
}

} // namespace

// "<<drop>>" after "ok" would close the connection at once, and a peer whose last values
// are still unread then loses the "ok" to the reset: the linger timer closes it instead.
void MessageStore::reply(MessageLink* link, const char* word) const {
    if (link)
        link->reply(word);
}

int MessageStore::receive_direct(MessageLink* link, vc message) {
    // 1.
    if (!is_well_formed(message)) {
        core_log().write("GOT DIRECT malformed message\n");
        reply(link, "ok");
        return 1;
    }
    log_message("GOT DIRECT from ", message);
    std::string sender = sender_of(message);
    // Each message on a channel may sound again; a reload of the inbox sounds once.
    if (link)
        sound_played_ = false;
    // 2.
    if (!own_.id.empty() && bytes_or_empty(message[kMsgRecipients], 0) != own_.id) {
        count("DR_bad_uid");
        if (link)
            link->close();
        return -1;
    }
    // 3.
    if (link && sender != link->peer_uid()) {
        count("DR_bad_uid2");
        reply(link, "ok");
        return 1;
    }
    // 4.
    if (own_.rating_filter && bytes_or_empty(body_of(message), kBodyRating) != own_.rating) {
        count("DR_bad_rating");
        reply(link, "ok");
        return -1;
    }
    // 5. A record read back keeps its id, which must still be one.
    bool verified;
    if (link) {
        // A live message gets a new local id whatever the sender put there; its additions get the
        // receive time at 0 and, at 1, an unverified mark unless peers reports this connection's
        // host for the sender.
        message.put(kMsgId) = vc(std::string_view(fresh_id_text()));
        auto additions = checked_elem(message, kMsgAdditions);
        if (!additions || additions->type() != VC_VECTOR)
            message.put(kMsgAdditions) = vc::make_vector();
        vc receiver = message[kMsgAdditions];
        receiver.put(0) = vc(static_cast<long>(std::time(nullptr)));
        verified = address_verified(sender, link->peer_host());
        receiver.put(1) = verified ? vc() : vc(kUnverified);
    } else {
        if (!message_id_of(message))
            return -1;
        auto additions = checked_elem(message, kMsgAdditions);
        // For a stored record, verification is read back from the mark written at receipt; a
        // record with no additions counts as verified.
        verified = !additions || bytes_or_empty(*additions, 1) != kUnverified;
    }
    return receive_from_step6(link, message, summary_of(message), verified);
}

int MessageStore::receive_from_step6(MessageLink* link, vc& message, const vc& summary,
                                     bool verified) {
    std::string sender = sender_of(message);
    // Both callers ensure an id: receive_direct sets or checks it, and file_converted checks it.
    std::string id = *message_id_of(message);
    // 6.
    if (is_ignored(sender)) {
        count("DR_bad_ignored");
        forget_message(id);
        reply(link, "ok");
        return 1;
    }
    // A sender that lost our answer sends the same message again: it is kept once.
    if (link && is_duplicate(message)) {
        count("DR_duplicate");
        reply(link, "ok");
        return 1;
    }
    // An attachment name another message already holds, or one of ours waiting to go out,
    // is not this message's file.
    if (auto name = attachment_of(message);
        name && (attachment_shared(*name, id) || queued_attachment(*name))) {
        core_log().write("attachment name already taken, dropped from ", id.c_str(), "\n");
        body_of(message).put(kBodyAttachment) = vc();
    }
    // 7.
    if (!known_users_.count(sender)) {
        request_info(sender, default_info(sender, checked_elem(message, kMsgCard).value_or(vc())));
        known_users_.insert(sender);
    }
    // 8.
    if (add_summary(new_messages_, summary) && !sound_played_ && !is_noise(sender) &&
        hooks_.new_message_sound) {
        sound_played_ = true;
        hooks_.new_message_sound();
    }
    add_summary(browser_list_, summary);
    add_summary(inbox_index_, summary);
    add_summary(pending_list_, summary);
    // Memory is updated before the save, so a failed save must undo it with drop_from_indexes.
    received_[id] = message;
    index_attachment(id, message);
    log_message("SUMMARY from ", message);
    // A reloaded record is already on disk, so it is not saved again and gets no reply or count.
    if (!link)
        return 1;
    // 9.
    if (save_value_file(message, inbox_path(id)) == 1) {
        reply(link, "ok");
        count("DR_ok");
    } else {
        // Not on disk, so not received: the sender keeps it and may send it again.
        drop_from_indexes(id);
        reply(link, "store failed");
        count("DR_store_failed");
        return 1;
    }
    if (own_.no_cache)
        link->linger(kLingerMs);
    // Once an address for the sender is in online_, later messages skip this; an unverified
    // message leaves online_ unchanged, so the next one is checked again.
    if (!online_.count(sender)) {
        ensure_user(sender, default_info(sender, checked_elem(message, kMsgCard).value_or(vc())));
        // A claimed id alone never moves where that user is reached.
        if (verified) {
            online_[sender] = link->peer_host();
            if (hooks_.sighted)
                hooks_.sighted(sender, link->peer_host());
        }
    }
    if (hooks_.received)
        hooks_.received(summary, verified);
    // 10.
    return 1;
}

// Sender and stamp together identify a repeat, checked against this session's messages and the
// stamps already filed for the sender; a message without a stamp never matches.
bool MessageStore::is_duplicate(const vc& message) {
    std::string sender = sender_of(message);
    std::string stamp = stamp_of(message);
    if (stamp.empty())
        return false;
    for (const auto& [id, other] : received_)
        if (sender_of(other) == sender && stamp_of(other) == stamp)
            return true;
    return filed_stamps(sender).count(stamp) != 0;
}

// Builds a current record from old-protocol data: our id as the one recipient, a stampless body
// with our rating and the current time, a fresh id, a card marked as an old user, and additions
// holding only the receive time.
vc MessageStore::convert_old(const std::string& sender, const std::string& text,
                             const std::string& user_name, const std::string& location) const {
    int64_t now = std::time(nullptr);
    vc body = vector_of({vc(std::string_view(sender)), vc(std::string_view(text)), vc(),
                         send_time_of(now), vc(std::string_view(own_.rating))});
    vc card = vector_of(
        {vc(std::string_view(user_name)), vc("OLD KAVOX user"), vc(std::string_view(location))});
    return vector_of({vector_of({vc(std::string_view(own_.id))}), body,
                      vc(std::string_view(fresh_id_text())), card, vc(),
                      vector_of({vc(static_cast<long>(now))})});
}

// Joins the normal path at step 6, so the recipient, sender and rating checks are skipped.
int MessageStore::file_converted(MessageLink* link, vc message) {
    if (!is_well_formed(message) || !message_id_of(message))
        return -1;
    log_message("GOT OLD DIRECT from ", message);
    bool verified = link && address_verified(sender_of(message), link->peer_host());
    auto additions = checked_elem(message, kMsgAdditions);
    if (!additions || additions->type() != VC_VECTOR)
        message.put(kMsgAdditions) = vector_of({vc(static_cast<long>(std::time(nullptr)))});
    message[kMsgAdditions].put(1) = verified ? vc() : vc(kUnverified);
    return receive_from_step6(link, message, summary_of(message), verified);
}

void MessageStore::reload_inbox() {
    // Only received_ and pending_list_ are cleared; the other summary lists rely on add_summary to
    // skip ids they already hold.
    received_.clear();
    pending_list_.clear();
    for_each_inbox_record("deleting bogus inbox item.\n",
                          [this](const std::string& path, const std::string& stem, vc& message) {
                              // The file name and the id inside must agree, or deleting one
                              // would miss the other.
                              if (message_id_of(message) != stem ||
                                  receive_direct(nullptr, message) == -1) {
                                  remove_file(path);
                                  core_log().write("deleting misdelivered message\n");
                              }
                          });
}

void MessageStore::request_info(const std::string& uid, const vc& fallback) {
    if (!peers_)
        return;
    peers_->fetch_info(
        uid, [this, uid, fallback](const vc& reply) { fetch_info_done(uid, fallback, reply); });
}

void MessageStore::fetch_info_done(const std::string& uid, const vc& fallback, const vc& reply) {
    // "invalid" at position 2 of the reply means the user's inbox messages and folder are purged
    // instead of any info being stored.
    if (bytes_or_empty(reply, 2) == "invalid") {
        purge_invalid_sender(uid);
        return;
    }
    vc result = checked_elem(reply, 1).value_or(vc());
    vc record = is_valid_info(result) ? result : fallback;
    ensure_user(uid, record);
}

void MessageStore::ensure_user(const std::string& uid, const vc& record) {
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(uid)));
    if (!folder || !make_folder(*folder) || !is_valid_info(record))
        return;
    std::string path = *folder + "/" + kInfoFile;
    vc stored;
    bool same = load_plain_value(stored, path) && stored.type() == VC_VECTOR;
    // All eight fields are compared by type and string form, so an unchanged record causes no
    // write and no reindex; a missing or non-vector stored file counts as changed.
    for (int i = 0; same && i < 8; ++i) {
        vc a = checked_elem(stored, i).value_or(vc());
        vc b = checked_elem(record, i).value_or(vc());
        same = a.type() == b.type() && a.stringrep() == b.stringrep();
    }
    // Only this user's entry changes: the other folders were not touched.
    if (!same && save_value_file(record, path) == 1)
        index_user(*folder, record);
}

void MessageStore::purge_invalid_sender(const std::string& uid) {
    for_each_inbox_record("purged bogus message from inbox\n",
                          [&](const std::string& path, const std::string&, vc& message) {
                              if (sender_of(message) != uid)
                                  return;
                              if (auto id = message_id_of(message))
                                  forget_message(*id);
                              remove_file(path);
                              core_log().write("purged msg with invalid sender from inbox\n");
                          });
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(uid)));
    if (!folder || !is_plain_folder(*folder))
        return;
    // An empty folder is removed; a non-empty one, or one whose removal fails, is moved aside
    // under the id prefix plus the bogus ending.
    if (files_in(*folder).empty() && folders_in(*folder, "").empty() && remove_folder(*folder))
        return;
    std::string aside = folder->substr(0, kIdTextChars) + kBogusEnding;
    if (!move_folder(*folder, aside)) {
        // The aside name may already be taken by an earlier purge, so that folder is removed and
        // the move tried once more.
        remove_folder(aside);
        move_folder(*folder, aside);
    }
}

} // namespace kavox
