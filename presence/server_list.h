#pragma once

#include <optional>
#include <string>
#include <vector>

#include "values/vc.h"

namespace kavox {

inline constexpr const char* kServersFile = "servers";
inline constexpr const char* kVisitFile = "visit";
// Entries kept from any list, and names kept in "visit" (the most recent ones).
inline constexpr size_t kMaxServerEntries = 256;
inline constexpr size_t kMaxVisitNames = 256;

// One directory server the user can choose: [host, IP, port, rating, name, category].
struct ServerEntry {
    std::string host;
    std::string ip;
    int port = 0;
    std::string rating; // "" (any), "g" or "a"
    std::string name;
    std::string category;
    bool operator==(const ServerEntry&) const = default;
};

// The entry, when every element has its kind and a sane size (dotted IPv4 address, port
// 1..65535, rating nil, "g" or "a"); absent otherwise.
std::optional<ServerEntry> read_server_entry(const vc& value);
// The valid entries of a list, in order (at most kMaxServerEntries); what is not a vector
// gives none.
std::vector<ServerEntry> read_server_list(const vc& value);
vc server_list_value(const std::vector<ServerEntry>& entries);
std::vector<ServerEntry> default_server_list();

// The server list of this installation: loaded once at start, the server chosen from it,
// the switch to another, and a new list from the directory server for the next start.
// Files that do not read, or hold nothing valid, give the defaults (or an empty visit
// list) and never fail a start.
class ServerList {
public:
    // `rating` is the user's content rating ("a" or "g").
    void load(const std::string& rating);
    const std::vector<ServerEntry>& entries() const { return entries_; }
    // The server connected to: elements 0 to 3 of the chosen entry.
    const ServerEntry& selected() const { return selected_; }
    std::string selected_address() const;
    // Makes entry `index` the selected server and moves its name to the end of "visit";
    // false when the index is outside the list.
    bool choose(int index);
    // A "get-server-list" reply or "nsl": a vector is kept in "servers" for the next start
    // (its valid entries; none deletes the file), nil changes nothing, anything else
    // deletes the file.
    void new_list(const vc& reply);

private:
    void select(const ServerEntry& e);
    std::vector<std::string> load_visit();

    std::vector<ServerEntry> entries_;
    ServerEntry selected_;
};

ServerList& server_list();

} // namespace kavox
