#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/id_forms.h"
#include "values/vc.h"

namespace kavox {

// Clients receive presence records on this port; the server listens on its own.
inline constexpr int kPresenceReceivePort = 6782;
inline constexpr int kPresenceServerPort = 10096;
inline constexpr const char* kPresenceClientTag = "kavox48";
inline constexpr size_t kMaxWatchedPals = 100;
// Longest version tag kept per user; a longer one is cut.
inline constexpr size_t kMaxVersionTagBytes = 64;

// The records a client sends: each one value in one datagram.
vc online_record(const vc& uid, const vc& watch_list, bool invisible);
vc ping_record(const vc& uid, bool invisible);
vc state_record(const vc& uid, bool invisible);
vc logged_out_record(const vc& uid);

// One user the server reports online.
struct PresenceItem {
    std::string uid;
    std::string address;
    vc tag;
};

// A record from the presence server, read through checked accessors. Items that do not
// read ([10-byte id, address text, tag]) are skipped one by one.
struct PresenceMessage {
    enum class Kind { login, on, off, relog };
    Kind kind = Kind::relog;
    std::vector<PresenceItem> items; // "login", "on"
    std::string off_uid;             // "off"
    std::optional<int> interval_s;   // "login", "on"
};

// Absent for anything that is not a vector with a known command.
std::optional<PresenceMessage> read_presence_message(const vc& value);

// A 10-byte user id, or absent.
std::optional<std::string> read_user_id(const vc& value);

} // namespace kavox
