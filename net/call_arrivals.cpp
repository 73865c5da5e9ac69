/*
 * Keeps accepted call connections until each shows a value other than a keepalive, with a cap per
 * host and a cap in total. record_state peeks at the next value, reads and discards keepalives,
 * and leaves the first other value unread for its channel. expire drops failed and overdue
 * connections, and take_identified hands out the first ready one.
 */
#include "net/call_arrivals.h"

#include "core/kt_log.h"
#include "net/mm_tube.h"
#include "net/tube_address.h"

namespace kavox {

size_t CallArrivals::held_from(const std::string& host) const {
    size_t n = 0;
    for (const Arrival& a : held_)
        n += address_host(a.peer) == host ? 1 : 0;
    return n;
}

bool CallArrivals::hold(std::unique_ptr<SimpleSocket> connection, const std::string& peer,
                        uint32_t now) {
    // With kMaxPerHost at 3, a fourth connection from a host that already has three waiting is
    // refused.
    if (held_.size() >= kMaxHeld || held_from(address_host(peer)) >= kMaxPerHost) {
        remote_log().write("held", "call connection refused: too many waiting from ", peer);
        connection->close();
        return false;
    }
    held_.push_back({std::move(connection), peer, now});
    return true;
}

void CallArrivals::expire(uint32_t now) {
    std::erase_if(held_, [&](Arrival& a) {
        int state = record_state(a);
        // A ready connection stays held whatever its age, and a failed one is dropped without
        // another close.
        if (state != 0)
            return state < 0;
        // Unsigned subtraction keeps the age correct even when the millisecond counter wraps.
        if (now - a.since < kRecordDeadlineMs)
            return false;
        remote_log().write("silent", "call connection closed: no configuration record from ",
                           a.peer);
        a.connection->close();
        return true;
    });
}

int CallArrivals::record_state(Arrival& a) {
    if (a.identified)
        return 1;
    SimpleSocket& connection = *a.connection;
    for (;;) {
        vc first;
        if (connection.peek_value(first, kMaxRecordBytes) != 1)
            return connection.has_socket() && connection.is_would_block() ? 0 : -1;
        if (!is_tube_keepalive(first)) {
            a.identified = true;
            return 1;
        }
        // The keepalive is consumed so that the next peek sees the value after it.
        connection.recv_value(first);
    }
}

std::optional<CallArrivals::Arrival> CallArrivals::take_identified() {
    for (auto it = held_.begin(); it != held_.end();) {
        int state = record_state(*it);
        if (state == 0) {
            ++it;
            continue;
        }
        if (state < 0) {
            it = held_.erase(it);
            continue;
        }
        Arrival a = std::move(*it);
        held_.erase(it);
        return a;
    }
    return std::nullopt;
}

} // namespace kavox
