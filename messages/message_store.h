#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messages/message_link.h"
#include "messages/message_record.h"
#include "values/vc.h"

namespace kavox {

inline constexpr const char* kOutBox = "outbox";
inline constexpr const char* kInProgress = "inprogress";
inline constexpr const char* kInbox = "inbox";
inline constexpr const char* kTrash = "trash";
inline constexpr const char* kSentTemp = "sent.tmp";
inline constexpr const char* kQueueEnding = ".q";
inline constexpr const char* kInboxEnding = ".urd";
inline constexpr const char* kReceivedEnding = ".bod";
inline constexpr const char* kSentEnding = ".snt";
inline constexpr const char* kCopyAttachmentEnding = ".qlm";
inline constexpr const char* kBogusEnding = ".bog";
inline constexpr const char* kInfoFile = "info";
inline constexpr const char* kUnverified = "unverified";
// Pals kept in "pals"; presence watches the first 100 of them.
inline constexpr int kMaxPals = 1000;

// Everything this side knows about itself when it writes or checks a message.
struct OwnUser {
    std::string id; // 10 bytes; empty while the identity is missing
    std::string rating = "a";
    std::string name, description, first_name, location;
    bool no_cache = false;      // message channels close 30 s after a message
    bool rating_filter = false; // zap "ignore": other ratings are refused
};

// The message store: records in their folders, the indexes the message windows show, the
// ignore, accept and pal lists, the receipt rules and the outbox. Files are relative to
// the working directory; every id is checked before it becomes part of a path.
class MessageStore {
public:
    struct Hooks {
        std::function<void(const vc& summary, bool verified)> received;
        // The new-message sound is due: once for each message received on a channel, once for
        // the inbox found at start, never for a sender on the "noise" list.
        std::function<void()> new_message_sound;
        // A sender reached us from the address the directory reports for it.
        std::function<void(const std::string& uid, const std::string& host)> sighted;
    };

    MessageStore();
    ~MessageStore();

    // Start-up: lists loaded, folders made, interrupted sends returned, indexes rebuilt.
    void start(const OwnUser& own, MessagePeers* peers);
    void set_own(const OwnUser& own) { own_ = own; }
    const OwnUser& own() const { return own_; }
    Hooks& hooks() { return hooks_; }
    void set_counting(bool on) { counting_ = on; }
    void count(const std::string& name, int by = 1);
    int counter(const std::string& name) const;

    // Outbox (message_outbox.cpp).
    // The queue id, absent when the file cannot be written.
    std::optional<std::string> queue_message(const vc& recipients, const std::string& text,
                                             const std::string& attachment,
                                             const std::string& folder = kOutBox);
    void recover_in_progress();
    void purge_outbox();
    std::vector<std::string> queued() const;
    // Moves the queued file to "inprogress" and answers its record, or deletes a file that is
    // unreadable, malformed or lacks its attachment.
    std::optional<vc> take_for_sending(const std::string& queue_id);
    void return_to_outbox(const std::string& queue_id);
    // The send went through: files the copies and deletes the queue file and attachment.
    void complete_send(const std::string& queue_id);

    // Receipt (message_receipt.cpp).
    int receive_direct(MessageLink* link, vc message);
    // The entry of messages converted from the older protocol: step 6 of the receipt rules on.
    int file_converted(MessageLink* link, vc message);
    vc convert_old(const std::string& sender, const std::string& text, const std::string& user_name,
                   const std::string& location) const;
    void reload_inbox();
    void fetch_info_done(const std::string& uid, const vc& fallback, const vc& reply);

    // Filing and removing (message_filing.cpp).
    bool file_received(const std::string& message_id);
    // `after_crash`: a copy filed before the crash is not filed twice.
    bool file_sent(const std::string& path, bool after_crash = false);
    bool delete_message(const std::string& folder, const std::string& id);
    void forget_message(const std::string& message_id);
    bool delete_user(const std::string& folder);
    void sweep_silent();
    void load_user_index();
    // Records filed in a correspondent's folder, by file name.
    std::map<std::string, vc> folder_messages(const std::string& folder) const;

    // Lists (message_lists.cpp).
    bool is_ignored(const std::string& uid) const;
    void ignore(const std::string& uid);
    void unignore(const std::string& uid);
    void set_file_ignores(const vc& ids);
    bool is_accepted(const std::string& uid) const;
    void add_accept(const std::string& uid);
    // "timing": correspondents whose recordings keep their time by stamps rather than by
    // counters (as "use_old_timing" does for everyone): their counters are unreliable.
    bool is_timing(const std::string& uid) const;
    void set_timing(const std::string& uid, bool on);
    // "noise": correspondents whose messages arrive without the new-message sound.
    bool is_noise(const std::string& uid) const;
    void set_noise(const std::string& uid, bool on);
    // The pal list ("pals"), its one writer. Ids in list order; an entry that is no user id
    // reads as empty, so every pal keeps its index.
    std::vector<std::string> pals();
    bool is_pal(const std::string& uid);
    // Appends the pal and makes its folder with a minimal information record naming it
    // `name` when it has none; false when the list is full or a file cannot be written.
    bool add_pal(const std::string& uid, const std::string& name);
    // Removes every occurrence; false when it was not a pal or the list cannot be written.
    bool remove_pal(const std::string& uid);
    // The address a sender may be reached at: recorded only from verified connections.
    std::optional<std::string> online_address(const std::string& uid) const;
    void set_online_address(const std::string& uid, const std::string& host);
    // True when the directory reports `host` for the user.
    bool address_verified(const std::string& uid, const std::string& host) const;

    const std::vector<vc>& inbox_index() const { return inbox_index_; }
    const std::vector<vc>& new_messages() const { return new_messages_; }
    const std::map<std::string, vc>& received() const { return received_; }
    const std::set<std::string>& known_users() const { return known_users_; }
    const std::vector<vc>& user_list() const { return user_list_; }
    MessagePeers* peers() const { return peers_; }

    // Everything back to empty (process end, tests).
    void reset();

private:
    void load_lists();
    void file_sent_temp(bool after_crash);
    // Stamps of the messages filed under a sender, read from its folder once.
    std::set<std::string>& filed_stamps(const std::string& sender);
    void save_list(const char* file, const vc& list) const;
    int receive_from_step6(MessageLink* link, vc& message, const vc& summary, bool verified);
    void reply(MessageLink* link, const char* word) const;
    void ensure_user(const std::string& uid, const vc& fallback);
    // Puts the folder's entry into the user list, or replaces it.
    void index_user(const std::string& folder, const vc& info);
    vc user_entry(const std::string& folder, const std::string& id, const vc& info) const;
    void request_info(const std::string& uid, const vc& fallback);
    void purge_invalid_sender(const std::string& uid);
    bool is_duplicate(const vc& message);
    void drop_from_indexes(const std::string& message_id);
    // Which received messages (inbox and filed) name each attachment in the working folder,
    // so a delete asks the index instead of reading every record.
    void index_filed_attachments();
    void index_attachment(const std::string& id, const vc& message);
    void unindex_attachment(const std::string& id, const vc& message);
    bool attachment_shared(const std::string& name, const std::string& except_id) const;
    // Whether a message waiting to go out (queued or being sent) carries the file `name`.
    bool queued_attachment(const std::string& name) const;
    // False when a summary with that message id is there already.
    bool add_summary(std::vector<vc>& list, const vc& summary) const;
    void set_member(vc& list, const char* file, const std::string& uid, bool on);
    // The pal list, read from its file when the store has not started yet.
    vc& pal_list();
    void remove_summary(std::vector<vc>& list, const std::string& id) const;

    OwnUser own_;
    MessagePeers* peers_ = nullptr;
    Hooks hooks_;
    bool counting_ = false;
    bool sound_played_ = false;
    std::map<std::string, int> counters_;
    std::vector<vc> inbox_index_, new_messages_, browser_list_, pending_list_;
    std::map<std::string, vc> received_;
    std::set<std::string> known_users_;
    std::map<std::string, std::set<std::string>> filed_stamps_;
    std::map<std::string, std::set<std::string>> attachment_users_; // name -> message ids
    std::set<std::string> file_ignores_, session_ignores_;
    std::map<std::string, std::string> online_;
    std::vector<vc> user_list_;
    vc accept_, timing_, noise_, pals_, ignore_;
    bool pals_loaded_ = false;
};

MessageStore& message_store();

} // namespace kavox
