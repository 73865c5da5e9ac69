/*
 * Keeps the per-user id lists the store consults (accepted, timing, noise, ignored and pals). Each
 * list is held as a value in memory and rewritten to its own file on every change, and usage
 * counters go to a stats file while counting is on. reset() empties all state. start() then loads
 * the lists, creates the four message folders, moves interrupted sends back to the outbox, and
 * rebuilds the user index and the inbox. Ignored ids live in two string sets beside the stored
 * set. Online addresses come from a local map first and from the peers object second.
 */
#include "messages/message_store.h"

#include <algorithm>

#include "core/service_slot.h"
#include "directory/directory_client.h"
#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

constexpr const char* kAcceptFile = "accept";
constexpr const char* kTimingFile = "timing";
constexpr const char* kNoiseFile = "noise";
constexpr const char* kPalsFile = "pals";
constexpr const char* kIgnoreFile = "ignore";
constexpr const char* kStatsFile = "stats";

// Returns the stored value only when the file loads and has the expected type; otherwise the file
// is replaced by an empty set or vector, so a missing or damaged list reads as empty.
vc load_list(const char* file, VcType kind) {
    vc list;
    if (load_plain_value(list, file) && list.type() == kind)
        return list;
    list = kind == VC_VECTOR ? vc::make_vector() : vc::make_set();
    save_value_file(list, file);
    return list;
}

// Reads the message id at position 2 of a summary; a short summary or a non-byte value gives an
// empty string, so two such summaries count as the same id in add_summary.
std::string summary_id(const vc& summary) {
    auto e = checked_elem(summary, 2);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

// An empty id is never a member, whatever the list holds.
bool holds(const vc& list, const std::string& uid) {
    return !uid.empty() && list.contains(vc(std::string_view(uid)));
}

} // namespace

MessageStore::MessageStore() {
    reset();
}

MessageStore::~MessageStore() = default;

void MessageStore::reset() {
    own_ = OwnUser{};
    peers_ = nullptr;
    hooks_ = Hooks{};
    counting_ = false;
    sound_played_ = false;
    counters_.clear();
    inbox_index_.clear();
    new_messages_.clear();
    browser_list_.clear();
    pending_list_.clear();
    received_.clear();
    known_users_.clear();
    filed_stamps_.clear();
    attachment_users_.clear();
    file_ignores_.clear();
    session_ignores_.clear();
    online_.clear();
    user_list_.clear();
    // One set each: a value copy shares its container, and a command before the start
    // would otherwise put one user on all four lists.
    accept_ = vc::make_set();
    timing_ = vc::make_set();
    noise_ = vc::make_set();
    ignore_ = vc::make_set();
    pals_ = vc::make_vector();
    pals_loaded_ = false;
}

// Lists load first because reload_inbox passes each stored message through receive_direct, which
// consults the ignore and noise lists; the folders must exist before recover_in_progress moves
// files between them.
void MessageStore::start(const OwnUser& own, MessagePeers* peers) {
    own_ = own;
    peers_ = peers;
    load_lists();
    for (const char* folder : {kOutBox, kInProgress, kInbox, kTrash})
        make_folder(folder);
    recover_in_progress();
    load_user_index();
    index_filed_attachments();
    reload_inbox();
}

void MessageStore::load_lists() {
    accept_ = load_list(kAcceptFile, VC_SET);
    timing_ = load_list(kTimingFile, VC_SET);
    noise_ = load_list(kNoiseFile, VC_SET);
    pals_ = load_list(kPalsFile, VC_VECTOR);
    pals_loaded_ = true;
    ignore_ = load_list(kIgnoreFile, VC_SET);
    // The stored set is copied into a vector so that set_file_ignores rebuilds file_ignores_ and
    // sends an ignore request to the directory for each id.
    vc ids = vc::make_vector();
    ignore_.for_each([&](const vc& id, const vc&) { ids.append(id); });
    set_file_ignores(ids);
}

void MessageStore::save_list(const char* file, const vc& list) const {
    save_value_file(list, file);
}

// Each increment rewrites the whole stats file as a map of every counter, e.g. two calls with
// "DR_ok" leave {"DR_ok": 2} on disk.
void MessageStore::count(const std::string& name, int by) {
    if (!counting_)
        return;
    counters_[name] += by;
    vc map = vc::make_map();
    for (const auto& [key, value] : counters_)
        map.add_kv(vc(std::string_view(key)), vc(value));
    save_value_file(map, kStatsFile);
}

int MessageStore::counter(const std::string& name) const {
    auto it = counters_.find(name);
    return it == counters_.end() ? 0 : it->second;
}

// set_file_ignores replaces only file_ignores_, so ids in session_ignores_ stay ignored when the
// list is reloaded.
bool MessageStore::is_ignored(const std::string& uid) const {
    return file_ignores_.count(uid) != 0 || session_ignores_.count(uid) != 0;
}

// An empty id is refused because holds() would never find it again.
void MessageStore::ignore(const std::string& uid) {
    if (uid.empty())
        return;
    file_ignores_.insert(uid);
    session_ignores_.insert(uid);
    ignore_.add(vc(std::string_view(uid)));
    save_list(kIgnoreFile, ignore_);
    directory_client().request("ignore", {vc(std::string_view(uid))}, {});
}

// The file is rewritten and the directory told even when the id was in no set.
void MessageStore::unignore(const std::string& uid) {
    file_ignores_.erase(uid);
    session_ignores_.erase(uid);
    ignore_.del(vc(std::string_view(uid)));
    save_list(kIgnoreFile, ignore_);
    directory_client().request("unignore", {vc(std::string_view(uid))}, {});
}

// Any value that is not a vector or set leaves file_ignores_ empty, and non-byte entries are
// skipped.
void MessageStore::set_file_ignores(const vc& ids) {
    file_ignores_.clear();
    if (ids.type() != VC_VECTOR && ids.type() != VC_SET)
        return;
    ids.for_each([&](const vc& id, const vc&) {
        if (auto bytes = checked_bytes(id)) {
            file_ignores_.insert(std::string(*bytes));
            directory_client().request("ignore", {id}, {});
        }
    });
}

bool MessageStore::is_accepted(const std::string& uid) const {
    return holds(accept_, uid);
}

void MessageStore::add_accept(const std::string& uid) {
    if (uid.empty() || holds(accept_, uid))
        return;
    accept_.add(vc(std::string_view(uid)));
    save_list(kAcceptFile, accept_);
}

bool MessageStore::is_timing(const std::string& uid) const {
    return holds(timing_, uid);
}

void MessageStore::set_timing(const std::string& uid, bool on) {
    set_member(timing_, kTimingFile, uid, on);
}

bool MessageStore::is_noise(const std::string& uid) const {
    return holds(noise_, uid);
}

void MessageStore::set_noise(const std::string& uid, bool on) {
    set_member(noise_, kNoiseFile, uid, on);
}

// Serves the timing and noise lists: nothing is written when membership already equals on, e.g.
// set_noise(uid, true) twice saves the file once.
void MessageStore::set_member(vc& list, const char* file, const std::string& uid, bool on) {
    if (uid.empty() || holds(list, uid) == on)
        return;
    if (on)
        list.add(vc(std::string_view(uid)));
    else
        list.del(vc(std::string_view(uid)));
    save_list(file, list);
}

// The file is read on first use only; load_lists() also sets the flag, so after start() the loaded
// vector is returned.
vc& MessageStore::pal_list() {
    if (!pals_loaded_) {
        pals_ = load_list(kPalsFile, VC_VECTOR);
        pals_loaded_ = true;
        pals_loaded_ = true;
    }
    return pals_;
}

std::vector<std::string> MessageStore::pals() {
    const vc& list = pal_list();
    std::vector<std::string> ids;
    // Stops at kMaxPals entries; an entry that is not exactly kUserIdBytes of bytes becomes an
    // empty string rather than being skipped, so positions match the stored vector.
    for (int i = 0; i < list.num_elems() && i < kMaxPals; ++i) {
        auto bytes = checked_bytes(list[i]);
        ids.push_back(bytes && bytes->size() == kUserIdBytes ? std::string(*bytes) : "");
    }
    return ids;
}

bool MessageStore::is_pal(const std::string& uid) {
    return holds(pal_list(), uid);
}

// Fails when the id maps to no user folder or the list is full. An id already listed skips the
// append and save but still gets an info file, written only when absent as [id, name, five empty
// strings, nil].
bool MessageStore::add_pal(const std::string& uid, const std::string& name) {
    vc& list = pal_list();
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(uid)));
    if (!folder)
        return false;
    if (!holds(list, uid)) {
        if (list.num_elems() >= kMaxPals)
            return false;
        list.append(vc(std::string_view(uid)));
        if (save_value_file(list, kPalsFile) != 1)
            return false;
    }
    std::string info_path = *folder + "/" + kInfoFile;
    if (is_plain_file(info_path))
        return true;
    vc empty{std::string_view()};
    vc info = vector_of({vc(std::string_view(uid)), vc(std::string_view(name)), empty, empty, empty,
                         empty, empty, vc()});
    return make_folder(*folder) && save_value_file(info, info_path) == 1;
}

// The filtered copy replaces pals_ only after the file is saved; false means no entry matched or
// the save failed.
bool MessageStore::remove_pal(const std::string& uid) {
    vc& list = pal_list();
    vc kept = vc::make_vector();
    for (int i = 0; i < list.num_elems(); ++i)
        if (checked_bytes(list[i]) != std::optional<std::string_view>(uid))
            kept.append(list[i]);
    if (kept.num_elems() == list.num_elems() || save_value_file(kept, kPalsFile) != 1)
        return false;
    pals_ = kept;
    return true;
}

// The local map, filled by verified direct connections, wins; the peers report is used only while
// peers says the user is online.
std::optional<std::string> MessageStore::online_address(const std::string& uid) const {
    auto it = online_.find(uid);
    if (it != online_.end())
        return it->second;
    if (peers_ && peers_->is_online(uid))
        return peers_->reported_address(uid);
    return std::nullopt;
}

void MessageStore::set_online_address(const std::string& uid, const std::string& host) {
    online_[uid] = host;
}

// True only when peers reports exactly this host for the id.
bool MessageStore::address_verified(const std::string& uid, const std::string& host) const {
    if (!peers_ || host.empty())
        return false;
    std::optional<std::string> reported = peers_->reported_address(uid);
    return reported && *reported == host;
}

// A linear scan by message id keeps each list free of repeats; the result tells receive_from_step6
// whether the summary was new.
bool MessageStore::add_summary(std::vector<vc>& list, const vc& summary) const {
    std::string id = summary_id(summary);
    for (const vc& s : list)
        if (summary_id(s) == id)
            return false;
    list.push_back(summary);
    return true;
}

void MessageStore::remove_summary(std::vector<vc>& list, const std::string& id) const {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const vc& s) { return summary_id(s) == id; }),
        list.end());
}

MessageStore& message_store() {
    return ServiceSlot<MessageStore>::get("message store");
}

} // namespace kavox
