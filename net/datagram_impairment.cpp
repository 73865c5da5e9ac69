/*
 * Simulates an impaired link for outgoing datagrams using a seeded generator. submit decides burst
 * or random loss, sets a due time, and may hold a datagram back for reordering or queue a copy.
 * take_due and take_all return queued datagrams sorted by due time, then by order number. A held
 * datagram is released by the next datagram that survives submit.
 */
#include "net/datagram_impairment.h"

#include <iterator>

#include <algorithm>

namespace kavox {

DatagramImpairment::DatagramImpairment(const ImpairmentSettings& settings)
    : settings_(settings), random_(settings.seed) {}

bool DatagramImpairment::chance(double p) {
    // With p at or below zero no number is drawn, so a disabled setting leaves the random sequence
    // unchanged.
    if (p <= 0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
}

uint32_t DatagramImpairment::delay() {
    // Jitter is uniform over 0..jitter_ms inclusive: delay 50 with jitter 20 gives 50 to 70 ms.
    uint32_t jitter = settings_.jitter_ms
                          ? std::uniform_int_distribution<uint32_t>(0, settings_.jitter_ms)(random_)
                          : 0;
    return settings_.delay_ms + jitter;
}

void DatagramImpairment::enqueue(Datagram datagram, uint32_t due, bool held_for_reorder) {
    queue_.push_back({std::move(datagram), due, next_order_++, held_for_reorder});
}

void DatagramImpairment::submit(Datagram datagram, uint32_t now) {
    // The burst state is updated before the loss test, so the datagram that starts a burst is
    // already lost.
    if (in_burst_) {
        if (chance(settings_.burst_end))
            in_burst_ = false;
    } else if (chance(settings_.burst_start)) {
        in_burst_ = true;
    }
    if (in_burst_ || chance(settings_.loss)) {
        ++stats_.lost;
        return;
    }
    uint32_t due = now + delay();
    // A datagram held back for reordering goes out right after this one.
    for (Held& held : queue_) {
        if (held.held_for_reorder) {
            held.held_for_reorder = false;
            held.due = due;
            // This datagram takes order N and its copy N + 1. The released datagram gets N + 1, or
            // N + 2 when copies are enabled, so at the same due time it sorts after them.
            held.order = next_order_ + 1 + (settings_.duplicate > 0 ? 1 : 0);
        }
    }
    bool duplicate = chance(settings_.duplicate);
    if (chance(settings_.reorder)) {
        ++stats_.reordered;
        enqueue(datagram, due + kReorderHoldMs, true);
    } else {
        enqueue(datagram, due, false);
    }
    if (duplicate) {
        ++stats_.duplicated;
        enqueue(std::move(datagram), due, false);
    }
    next_order_ += 2;
}

std::vector<DatagramImpairment::Datagram> DatagramImpairment::take_all() {
    return take_where([](const Held&) { return false; });
}

std::vector<DatagramImpairment::Datagram> DatagramImpairment::take_due(uint32_t now) {
    // The signed difference keeps the comparison right across a wrap of the millisecond clock.
    return take_where([now](const Held& h) { return static_cast<int32_t>(now - h.due) < 0; });
}

std::vector<DatagramImpairment::Datagram>
DatagramImpairment::take_where(const std::function<bool(const Held&)>& keep) {
    std::vector<Held> due;
    auto split = std::stable_partition(queue_.begin(), queue_.end(), keep);
    std::move(split, queue_.end(), std::back_inserter(due));
    queue_.erase(split, queue_.end());
    std::sort(due.begin(), due.end(), [](const Held& a, const Held& b) {
        return a.due != b.due ? static_cast<int32_t>(a.due - b.due) < 0 : a.order < b.order;
    });
    std::vector<Datagram> out;
    out.reserve(due.size());
    for (Held& h : due)
        out.push_back(std::move(h.datagram));
    return out;
}

} // namespace kavox
