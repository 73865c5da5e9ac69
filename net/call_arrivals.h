#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/simple_socket.h"

namespace kavox {

// Connections the call listener accepted that have not yet sent their configuration
// record. They are held here, not by a channel, so a stranger who connects and stays
// silent neither parks the listener nor shuts out a real caller.
class CallArrivals {
public:
    // A caller sends its record at once; one that has not within this time is closed.
    static constexpr uint32_t kRecordDeadlineMs = kIdentifyDeadlineMs;
    // Connections held at once from one remote host, and in all.
    static constexpr size_t kMaxPerHost = 3;
    static constexpr size_t kMaxHeld = 32;
    // A configuration record is a few kilobytes; more before one is whole is not a caller.
    static constexpr size_t kMaxRecordBytes = 256 * 1024;

    struct Arrival {
        std::unique_ptr<SimpleSocket> connection;
        std::string peer;
        uint32_t since = 0;
        bool identified = false; // its record is whole
    };

    // Holds a new connection; false (and the connection closed) when its host already
    // holds its share or the room is full.
    bool hold(std::unique_ptr<SimpleSocket> connection, const std::string& peer, uint32_t now);
    // Notes which records are whole, and closes the connections that failed or stayed
    // without one past the deadline.
    void expire(uint32_t now);
    // The earliest connection whose record is whole (keepalives before it are skipped); it
    // leaves the room. The record stays unread for its channel.
    std::optional<Arrival> take_identified();
    size_t size() const { return held_.size(); }
    void clear() { held_.clear(); }

private:
    // 1 with a record waiting, 0 not yet, -1 failed (the connection is gone).
    static int record_state(Arrival& a);
    size_t held_from(const std::string& host) const;

    std::vector<Arrival> held_;
};

} // namespace kavox
