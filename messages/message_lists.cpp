#include "messages/message_store.h"

#include <algorithm>

#include "directory/directory_client.h"
#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "values/value_file.h"

namespace kavox {

namespace {

constexpr const char* kAcceptFile = "accept";
constexpr const char* kTimingFile = "timing";
constexpr const char* kNoiseFile = "noise";
constexpr const char* kPalsFile = "pals";
constexpr const char* kIgnoreFile = "ignore";
constexpr const char* kStatsFile = "stats";

vc load_list(const char* file, VcType kind) {
    vc list;
    if (load_plain_value(list, file) && list.type() == kind)
        return list;
    list = kind == VC_VECTOR ? vc::make_vector() : vc::make_set();
    save_value_file(list, file);
    return list;
}

std::string summary_id(const vc& summary) {
    auto e = checked_elem(summary, 2);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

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
    accept_ = timing_ = noise_ = ignore_ = vc::make_set();
    pals_ = vc::make_vector();
}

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
    ignore_ = load_list(kIgnoreFile, VC_SET);
    vc ids = vc::make_vector();
    ignore_.for_each([&](const vc& id, const vc&) { ids.append(id); });
    set_file_ignores(ids);
}

void MessageStore::save_list(const char* file, const vc& list) const {
    save_value_file(list, file);
}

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

bool MessageStore::is_ignored(const std::string& uid) const {
    return file_ignores_.count(uid) != 0 || session_ignores_.count(uid) != 0;
}

void MessageStore::ignore(const std::string& uid) {
    if (uid.empty())
        return;
    file_ignores_.insert(uid);
    session_ignores_.insert(uid);
    ignore_.add(vc(std::string_view(uid)));
    save_list(kIgnoreFile, ignore_);
    directory_client().request("ignore", {vc(std::string_view(uid))}, {});
}

void MessageStore::unignore(const std::string& uid) {
    file_ignores_.erase(uid);
    session_ignores_.erase(uid);
    ignore_.del(vc(std::string_view(uid)));
    save_list(kIgnoreFile, ignore_);
    directory_client().request("unignore", {vc(std::string_view(uid))}, {});
}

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

bool MessageStore::is_pal(const std::string& uid) const {
    return holds(pals_, uid);
}

void MessageStore::add_pal(const std::string& uid) {
    if (uid.empty() || is_pal(uid))
        return;
    pals_.append(vc(std::string_view(uid)));
    save_list(kPalsFile, pals_);
}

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

bool MessageStore::address_verified(const std::string& uid, const std::string& host) const {
    if (!peers_ || host.empty())
        return false;
    std::optional<std::string> reported = peers_->reported_address(uid);
    return reported && *reported == host;
}

void MessageStore::add_summary(std::vector<vc>& list, const vc& summary) const {
    std::string id = summary_id(summary);
    for (const vc& s : list)
        if (summary_id(s) == id)
            return;
    list.push_back(summary);
}

void MessageStore::remove_summary(std::vector<vc>& list, const std::string& id) const {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const vc& s) { return summary_id(s) == id; }),
        list.end());
}

MessageStore& message_store() {
    static MessageStore store;
    return store;
}

} // namespace kavox
