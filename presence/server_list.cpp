/*
 * Reads, validates and stores the list of directory servers and picks the one to connect to. load
 * reads "servers" through read_server_list and falls back to default_server_list when nothing
 * valid remains. It then reorders the entries by the names in "visit", writes the list back and
 * selects the first entry matching the user's rating. choose changes the selection and appends the
 * name to "visit", so the next load moves that entry to the front. new_list only rewrites
 * "servers" for the next start; the loaded entries and the selection stay as they are.
 */
#include "presence/server_list.h"

#include <algorithm>
#include <cstdio>

#include "core/service_slot.h"
#include "net/socket_address.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxNameBytes = 64;

// Element `index` as text of at most `max` bytes; absent when it is missing, not text, too long,
// or empty while `empty_ok` is false.
std::optional<std::string> bounded_string(const vc& v, int index, size_t max, bool empty_ok) {
    std::optional<vc> e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    if (!bytes || bytes->size() > max || (!empty_ok && bytes->empty()))
        return std::nullopt;
    return std::string(*bytes);
}

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

} // namespace

std::optional<ServerEntry> read_server_entry(const vc& value) {
    if (value.type() != VC_VECTOR || value.num_elems() < 6)
        return std::nullopt;
    ServerEntry e;
    auto host = bounded_string(value, 0, kMaxHostBytes, false);
    auto ip = bounded_string(value, 1, kMaxAddressText, false);
    std::optional<int> port = checked_int(value[2]);
    auto name = bounded_string(value, 4, kMaxNameBytes, false);
    auto category = bounded_string(value, 5, kMaxNameBytes, true);
    if (!host || !ip || !port || *port < 1 || *port > 65535 || !name || !category)
        return std::nullopt;
    // Only a plain dotted address: the directory connects to it as it stands.
    std::optional<sockaddr_in> parsed = parse_socket_address(*ip);
    // Besides parsing, the text must contain no ':' and must not start with "any", so a port
    // suffix or a wildcard form is refused whatever parse_socket_address accepts.
    if (!parsed || ip->find(':') != std::string::npos || ip->rfind("any", 0) == 0)
        return std::nullopt;
    // A nil rating means any rating and leaves e.rating empty; any other value must be exactly "g"
    // or "a".
    if (!value[3].is_nil()) {
        auto rating = checked_bytes(value[3]);
        if (!rating || (*rating != "g" && *rating != "a"))
            return std::nullopt;
        e.rating = std::string(*rating);
    }
    e.host = *host;
    e.ip = *ip;
    e.port = *port;
    e.name = *name;
    e.category = *category;
    return e;
}

std::vector<ServerEntry> read_server_list(const vc& value) {
    std::vector<ServerEntry> out;
    // The loop stops after kMaxServerEntries valid entries; invalid ones do not count toward that
    // limit.
    for (int i = 0;
         value.type() == VC_VECTOR && i < value.num_elems() && out.size() < kMaxServerEntries;
         ++i) {
        if (auto e = read_server_entry(value[i]))
            out.push_back(std::move(*e));
    }
    return out;
}

vc server_list_value(const std::vector<ServerEntry>& entries) {
    vc list = vc::make_vector();
    for (const ServerEntry& e : entries)
        list.append(
            vector_of({text(e.host), text(e.ip), vc(e.port),
                       e.rating.empty() ? vc() : text(e.rating), text(e.name), text(e.category)}));
    return list;
}

std::vector<ServerEntry> default_server_list() {
    // The first is the server ./run starts on this machine; the other two machines and
    // the help server (entries 3 to 6, one address) are placeholders for a deployment.
    const std::string help_host = "help.kavox.example";
    const std::string help_ip = "192.0.2.30";
    return {
        {"localhost", "127.0.0.1", 9113, "", "Kavox Local", "Help"},
        {"two.kavox.example", "192.0.2.20", 4758, "", "Kavox Two", "Help"},
        {"three.kavox.example", help_ip, 4757, "", "Kavox Three", "Help"},
        {help_host, help_ip, 4757, "", "Tech Support", "Help"},
        {help_host, help_ip, 7692, "g", "G Tech Support", "Help"},
        {help_host, help_ip, 7693, "a", "A Tech Support", "Help"},
    };
}

std::vector<std::string> ServerList::load_visit() {
    vc visit;
    std::vector<std::string> names;
    if (!load_value_file(visit, kVisitFile, {}) || visit.type() != VC_VECTOR) {
        save_value_file(vc::make_vector(), kVisitFile);
        return names;
    }
    // Only the last kMaxVisitNames names are read: with 300 names, first is 44. Non-text names are
    // skipped.
    int first = std::max(0, visit.num_elems() - static_cast<int>(kMaxVisitNames));
    for (int i = first; i < visit.num_elems(); ++i) {
        if (auto name = checked_bytes(visit[i]))
            names.emplace_back(*name);
    }
    return names;
}

void ServerList::load(const std::string& rating) {
    vc stored;
    entries_.clear();
    if (load_value_file(stored, kServersFile, {}))
        entries_ = read_server_list(stored);
    if (entries_.empty()) {
        entries_ = default_server_list();
        save_value_file(server_list_value(entries_), kServersFile);
    }
    // The most recently chosen server ends up first.
    for (const std::string& name : load_visit()) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ServerEntry& e) { return e.name == name; });
        if (it != entries_.end())
            std::rotate(entries_.begin(), it, it + 1);
    }
    save_value_file(server_list_value(entries_), kServersFile);
    // The first entry with no rating or the user's rating is chosen; when none fits, the front
    // entry is selected anyway, and the defaults keep entries_ from being empty.
    auto fits = std::find_if(entries_.begin(), entries_.end(), [&](const ServerEntry& e) {
        return e.rating.empty() || e.rating == rating;
    });
    select(fits != entries_.end() ? *fits : entries_.front());
}

void ServerList::select(const ServerEntry& e) {
    selected_ = ServerEntry{e.host, e.ip, e.port, e.rating, "", ""};
}

std::string ServerList::selected_address() const {
    return selected_.ip.empty() ? "" : selected_.ip + ":" + std::to_string(selected_.port);
}

bool ServerList::choose(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return false;
    const ServerEntry& e = entries_[static_cast<size_t>(index)];
    select(e);
    std::vector<std::string> visit = load_visit();
    // Removing the name first keeps each name once in "visit", with the latest choice last.
    visit.erase(std::remove(visit.begin(), visit.end(), e.name), visit.end());
    visit.push_back(e.name);
    vc saved = vc::make_vector();
    for (const std::string& name : visit)
        saved.append(text(name));
    save_value_file(saved, kVisitFile);
    return true;
}

void ServerList::new_list(const vc& reply) {
    std::optional<vc> list = checked_elem(reply, 1);
    // A reply without element 1, or with nil there, leaves the file as it is.
    if (!list || list->is_nil())
        return;
    std::vector<ServerEntry> entries =
        list->type() == VC_VECTOR ? read_server_list(*list) : std::vector<ServerEntry>();
    if (entries.empty())
        std::remove(kServersFile);
    else
        save_value_file(server_list_value(entries), kServersFile);
}

ServerList& server_list() {
    return ServiceSlot<ServerList>::get("server list");
}

} // namespace kavox
