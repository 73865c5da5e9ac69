/*
 * Turns the directory server's vc lists into DirectoryEntry records and keeps them in
 * DirectoryList, which is fed by full lists, tagged change lists and added entries. Until the
 * first full list arrives, added entries are held in deferred_ and replayed after it. Each change
 * ends in rebuild_index, which first sorts the leading run of online users and then maps each
 * non-empty uid to its position. find_user and the queries built on it rely on that index, so they
 * see positions that match entries_ only after that call.
 */
#include "directory/directory_list.h"

#include <algorithm>
#include <arpa/inet.h>

#include "directory/sort_key.h"

namespace kavox {

namespace {

// Any failure along the way, whether no element or not bytes, gives an empty string, so a field of
// the wrong kind reads as "".
std::string text_at(const vc& vector, int index) {
    std::optional<vc> v = checked_elem(vector, index);
    auto bytes = v ? checked_bytes(*v) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

// A missing element counts the same as nil and gives false.
bool non_nil_at(const vc& vector, int index) {
    std::optional<vc> v = checked_elem(vector, index);
    return v && !v->is_nil();
}

// An absent or non-integer element reads as 0.
int int_at(const vc& vector, int index) {
    std::optional<vc> v = checked_elem(vector, index);
    return v ? checked_int(*v).value_or(0) : 0;
}

// Only ASCII A–Z is folded; every other byte must match exactly. Example: "Lobby" and "LOBBY"
// match, while "Lobby" and "Lobb" fail on length before any byte is compared.
bool same_room_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Picks the text sort_online_users orders by; any column other than location, comment or uid,
// kInfoName included, falls to the name.
std::string column_text(const DirectoryEntry& e, int column) {
    switch (column) {
    case kInfoLocation:
        return e.location;
    case kInfoComment:
        return e.comment;
    case kInfoUid:
        return e.uid;
    default:
        return e.name;
    }
}

} // namespace

// Only element 0 (address bytes) and element 1 (an info vector) are required; every other field
// falls back to empty, 0 or false.
std::optional<DirectoryEntry> read_directory_entry(const vc& value) {
    if (value.type() != VC_VECTOR)
        return std::nullopt;
    std::optional<vc> address = checked_elem(value, 0);
    std::optional<vc> info = checked_elem(value, 1);
    if (!address || !info || !checked_bytes(*address) || info->type() != VC_VECTOR)
        return std::nullopt;
    DirectoryEntry e;
    e.value = value;
    e.address.assign(*checked_bytes(*address));
    e.host = text_at(*info, kInfoHost);
    e.name = text_at(*info, kInfoName);
    e.comment = text_at(*info, kInfoComment);
    e.uid = text_at(*info, kInfoUid);
    e.location = text_at(*info, kInfoLocation);
    e.count = int_at(*info, kInfoCount);
    // Capabilities are read only when info 3 is a vector, otherwise both flags stay false; audio
    // counts when either slot 0 or slot 3 is positive.
    if (std::optional<vc> caps = checked_elem(*info, kInfoCaps);
        caps && caps->type() == VC_VECTOR) {
        e.has_audio = int_at(*caps, 0) > 0 || int_at(*caps, 3) > 0;
        e.has_video = int_at(*caps, 1) > 0;
    }
    e.online = non_nil_at(*info, kInfoOnline);
    e.direct = non_nil_at(*info, kInfoDirect);
    e.old_client = non_nil_at(*info, kInfoOldClient);
    // extra comes from element 3 of the whole entry, not from the info vector.
    e.extra = non_nil_at(value, 3);
    return e;
}

// entries_ and index_ keep the previous data until the next full list replaces them.
void DirectoryList::reset() {
    list_pending_ = true;
    deferred_.clear();
}

void DirectoryList::apply_list(const vc& list) {
    if (list.type() != VC_VECTOR)
        return;
    std::optional<vc> first = checked_elem(list, 0);
    // A leading byte string marks a tagged change list; the tag is stripped from a copy so the
    // caller's vector is untouched. This path leaves list_pending_ as it is, so additions stay
    // held.
    if (first && checked_bytes(*first)) {
        vc items = list.copy();
        items.erase(0, 1);
        apply_changes(items);
        return;
    }
    entries_.clear();
    // Entries past kMaxEntries are not read, and malformed ones are skipped without stopping the
    // loop.
    for (int i = 0; i < list.num_elems() && entries_.size() < kMaxEntries; ++i) {
        if (auto e = read_directory_entry(list[i]))
            entries_.push_back(std::move(*e));
    }
    list_pending_ = false;
    // list_pending_ is cleared first so add_entries applies the held batches instead of deferring
    // them again; the swap empties deferred_ before the replay.
    std::vector<vc> deferred;
    deferred.swap(deferred_);
    for (const vc& additions : deferred)
        add_entries(additions);
    // Still needed when nothing was deferred, since only the replay loop rebuilds otherwise.
    rebuild_index();
}

// Each item is [one-byte tag, data]; items of another shape or with an unknown tag are skipped.
// 'a' and 'd' work by uid, 'r' and 's' by room name compared with same_room_name.
void DirectoryList::apply_changes(const vc& items) {
    if (items.type() != VC_VECTOR)
        return;
    for (int i = 0; i < items.num_elems(); ++i) {
        const vc item = items[i];
        if (item.type() != VC_VECTOR)
            continue;
        std::optional<vc> kind_value = checked_elem(item, 0);
        std::optional<vc> data = checked_elem(item, 1);
        auto kind = kind_value ? checked_bytes(*kind_value) : std::nullopt;
        if (!kind || !data || kind->size() != 1)
            continue;
        switch ((*kind)[0]) {
        case 'a': {
            auto e = read_directory_entry(*data);
            // An entry without a uid could never be matched by 'd' or the index, so it is not
            // added.
            if (!e || e->uid.empty())
                break;
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const DirectoryEntry& x) { return x.uid == e->uid; });
            // A known uid is replaced in place; a new one goes to the front, where users are kept.
            if (it != entries_.end())
                *it = std::move(*e);
            else
                insert_front(std::move(*e));
            break;
        }
        case 'd': {
            auto uid = checked_bytes(*data);
            if (!uid || uid->empty())
                break;
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const DirectoryEntry& x) { return x.uid == *uid; });
            if (it != entries_.end())
                entries_.erase(it);
            break;
        }
        case 'r': {
            auto e = read_directory_entry(*data);
            if (!e || !e->is_room())
                break;
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const DirectoryEntry& x) {
                return x.is_room() && same_room_name(x.name, e->name);
            });
            // A room is updated in place or appended behind the users; a new room past kMaxEntries
            // is dropped.
            if (it != entries_.end())
                *it = std::move(*e);
            else if (entries_.size() < kMaxEntries)
                entries_.push_back(std::move(*e));
            break;
        }
        case 's': {
            auto name = checked_bytes(*data);
            if (!name)
                break;
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const DirectoryEntry& x) {
                return x.is_room() && same_room_name(x.name, *name);
            });
            if (it != entries_.end())
                entries_.erase(it);
            break;
        }
        default:
            break;
        }
    }
    rebuild_index();
}

void DirectoryList::add_entries(const vc& entries) {
    if (entries.type() != VC_VECTOR)
        return;
    // At kMaxDeferred the oldest held batch is dropped to make room.
    if (list_pending_) {
        if (deferred_.size() >= kMaxDeferred)
            deferred_.erase(deferred_.begin());
        deferred_.push_back(entries);
        return;
    }
    for (int i = 0; i < entries.num_elems(); ++i) {
        if (auto e = read_directory_entry(entries[i]))
            insert_front(std::move(*e));
    }
    rebuild_index();
}

// The entry is dropped silently when the list is full.
void DirectoryList::insert_front(DirectoryEntry entry) {
    if (entries_.size() >= kMaxEntries)
        return;
    entries_.insert(entries_.begin(), std::move(entry));
}

// Only columns in kSortColumns are accepted, so kInfoHost, for example, resets to kInfoName; the
// new column takes effect at the next rebuild_index.
void DirectoryList::set_sort_column(int column) {
    sort_column_ = std::find(std::begin(kSortColumns), std::end(kSortColumns), column) !=
                           std::end(kSortColumns)
                       ? column
                       : kInfoName;
}

void DirectoryList::sort_online_users() {
    // The run stops at the first room, extra entry or offline user. Example: online, offline,
    // online sorts only the first entry.
    size_t end = 0;
    while (end < entries_.size() && !entries_[end].is_room() && !entries_[end].extra &&
           entries_[end].online)
        ++end;
    // Pairing each key with its position makes equal keys keep their list order.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(end);
    for (size_t i = 0; i < end; ++i)
        keys.emplace_back(directory_sort_key(column_text(entries_[i], sort_column_)), i);
    std::sort(keys.begin(), keys.end());
    std::vector<DirectoryEntry> sorted;
    sorted.reserve(end);
    for (auto& [key, i] : keys)
        sorted.push_back(std::move(entries_[i]));
    // The sorted entries are moved back over the first end slots, replacing the moved-from ones.
    std::move(sorted.begin(), sorted.end(), entries_.begin());
}

void DirectoryList::rebuild_index() {
    sort_online_users();
    index_.clear();
    // With duplicate uids the later position wins; entries without a uid all land on the empty
    // key, which is then removed.
    for (size_t i = 0; i < entries_.size(); ++i)
        index_[entries_[i].uid] = i;
    index_.erase(std::string());
    indexed_ = true;
}

// The pointer points into entries_ and holds only until the next change rebuilds or reorders the
// list.
const DirectoryEntry* DirectoryList::find_user(std::string_view uid) const {
    auto it = index_.find(std::string(uid));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const DirectoryEntry* DirectoryList::find_user_by_name(std::string_view name) const {
    for (const DirectoryEntry& e : entries_) {
        if (!e.is_room() && !e.uid.empty() && same_room_name(e.name, name))
            return &e;
    }
    return nullptr;
}

bool DirectoryList::is_online(std::string_view uid) const {
    const DirectoryEntry* e = find_user(uid);
    return e && e->online;
}

uint32_t DirectoryList::address_of(std::string_view uid, bool& direct) const {
    direct = false;
    const DirectoryEntry* e = find_user(uid);
    if (!e)
        return 0;
    direct = e->direct;
    std::string ip = e->address.substr(0, e->address.find(':'));
    in_addr addr{};
    return ::inet_aton(ip.c_str(), &addr) ? addr.s_addr : 0;
}

bool DirectoryList::is_old_client(std::string_view uid) const {
    const DirectoryEntry* e = find_user(uid);
    return e && e->old_client;
}

vc DirectoryList::user_information(std::string_view uid) const {
    const DirectoryEntry* e = find_user(uid);
    if (!e)
        return vc();
    vc record = vc::make_vector();
    record.append(vc(uid));
    // Element 1 is an info vector here because read_directory_entry accepted the entry only with
    // one.
    const vc info = e->value[1];
    auto text_or = [&](int index, std::string_view fallback) {
        std::optional<vc> v = checked_elem(info, index);
        auto bytes = v ? checked_bytes(*v) : std::nullopt;
        return vc(bytes ? *bytes : fallback);
    };
    record.append(text_or(kInfoName, "<<unknown>>"));
    for (int i = 0; i < 4; ++i)
        record.append(vc(std::string_view()));
    record.append(text_or(kInfoComment, ""));
    record.append(text_or(kInfoLocation, ""));
    return record;
}

// Hands on each entry's original vc in current list order, so fields not read into DirectoryEntry
// are kept.
vc DirectoryList::as_value() const {
    vc list = vc::make_vector();
    for (const DirectoryEntry& e : entries_)
        list.append(e.value);
    return list;
}

} // namespace kavox
