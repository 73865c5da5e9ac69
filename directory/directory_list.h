#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/vc.h"

namespace kavox {

inline constexpr const char* kRoomAddress = "0.0.0.0:0";
inline constexpr const char* kRoomHost = "Room";

// Positions of the info vector (element 1 of a directory entry).
enum DirectoryInfo : int {
    kInfoHost = 0,
    kInfoName = 1,
    kInfoComment = 2,
    kInfoCaps = 3,
    kInfoUid = 4,
    kInfoCount = 5, // this server's member count of a room
    kInfoOnline = 6,
    kInfoDirect = 9,
    kInfoLocation = 10,
    kInfoOldClient = 11,
};

// A directory entry as read from the server, its fields checked once.
struct DirectoryEntry {
    vc value;             // the whole entry, kept to hand on
    std::string address;  // element 0
    std::string host;     // info 0
    std::string name;     // info 1
    std::string comment;  // info 2
    std::string uid;      // info 4 (bytes); empty when absent
    std::string location; // info 10
    int count = 0;        // info 5 when an integer
    bool has_audio = false, has_video = false;
    bool online = false, direct = false, old_client = false;
    bool extra = false; // element 3 is not nil (notices such as the message of the day)
    bool is_room() const { return address == kRoomAddress && host == kRoomHost; }
};

// Reads an entry through checked accessors; absent for anything that is not a vector
// holding an address string and an info vector. Fields of a wrong kind read as empty.
std::optional<DirectoryEntry> read_directory_entry(const vc& value);

// The in-memory directory: users first (the leading run of online users sorted by the
// chosen column), then rooms and other entries, with an index by user id. Malformed
// entries and change items are dropped one by one; the rest still applies.
class DirectoryList {
public:
    // Info positions a list can be sorted by.
    static constexpr int kSortColumns[] = {kInfoName, kInfoLocation, kInfoComment, kInfoUid};
    // Additions held back before the first full list; beyond this many the oldest goes.
    static constexpr size_t kMaxDeferred = 64;
    static constexpr size_t kMaxEntries = 100000;

    // A new connection: the next full list is awaited again.
    void reset();
    // R of a login or refresh reply once inflated: a full list, or a tagged change list.
    void apply_list(const vc& list);
    void apply_changes(const vc& items);
    // A "dir" message's entries; held back while no full list has arrived.
    void add_entries(const vc& entries);

    bool list_pending() const { return list_pending_; }
    bool has_index() const { return indexed_; }
    const std::vector<DirectoryEntry>& entries() const { return entries_; }
    const DirectoryEntry* find_user(std::string_view uid) const;
    // A user named so (ASCII case ignored), or with this id in hex; rooms never match.
    const DirectoryEntry* find_user_by_name(std::string_view name) const;

    // Info position to sort by (kSortColumns); anything else keeps the name.
    void set_sort_column(int column);

    bool is_online(std::string_view uid) const;
    // The IPv4 address in network order and the direct flag; address 0 when unknown.
    uint32_t address_of(std::string_view uid, bool& direct) const;
    bool is_old_client(std::string_view uid) const;
    // [uid, name, "", "", "", "", comment, location], or nil for a user not in the index.
    vc user_information(std::string_view uid) const;

    // The whole list as a vector, for the directory_update hook.
    vc as_value() const;

private:
    void insert_front(DirectoryEntry entry);
    void rebuild_index();
    void sort_online_users();

    std::vector<DirectoryEntry> entries_;
    std::map<std::string, size_t> index_; // uid -> position in entries_
    std::vector<vc> deferred_;
    bool list_pending_ = true;
    bool indexed_ = false;
    int sort_column_ = kInfoName;
};

} // namespace kavox
