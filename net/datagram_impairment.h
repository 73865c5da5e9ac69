#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kavox {

// What the impairment shim does to outgoing datagrams. Probabilities are fractions 0..1.
// Burst loss follows a two-state chain: from the good state a burst starts with
// `burst_start`; inside a burst every datagram is lost and the burst ends with `burst_end`.
struct ImpairmentSettings {
    uint32_t seed = 1;
    double loss = 0;
    double burst_start = 0;
    double burst_end = 0.5;
    uint32_t delay_ms = 0;
    uint32_t jitter_ms = 0;
    double reorder = 0;
    double duplicate = 0;

    bool active() const {
        return loss > 0 || burst_start > 0 || delay_ms > 0 || jitter_ms > 0 || reorder > 0 ||
               duplicate > 0;
    }
};

// A seeded loss/delay/reorder/duplicate stage in front of a datagram socket's sends, so
// tests see the same impairment on every run.
class DatagramImpairment {
public:
    struct Datagram {
        std::string bytes;
        std::optional<sockaddr_in> destination; // none: the connected peer
    };
    struct Stats {
        long lost = 0;
        long duplicated = 0;
        long reordered = 0;
    };

    // A datagram held for reordering goes out after the next one, or after this long.
    static constexpr uint32_t kReorderHoldMs = 40;

    explicit DatagramImpairment(const ImpairmentSettings& settings);

    void submit(Datagram datagram, uint32_t now);
    // Datagrams whose time has come, in sending order.
    std::vector<Datagram> take_due(uint32_t now);
    // Everything held, due or not, in sending order.
    std::vector<Datagram> take_all();
    bool empty() const { return queue_.empty(); }
    const Stats& stats() const { return stats_; }

private:
    struct Held {
        Datagram datagram;
        uint32_t due;
        uint64_t order;
        bool held_for_reorder;
    };
    bool chance(double p);
    uint32_t delay();
    // Takes the held datagrams `keep` answers false for, in sending order.
    std::vector<Datagram> take_where(const std::function<bool(const Held&)>& keep);
    void enqueue(Datagram datagram, uint32_t due, bool held_for_reorder);

    ImpairmentSettings settings_;
    std::mt19937 random_;
    bool in_burst_ = false;
    uint64_t next_order_ = 0;
    std::vector<Held> queue_;
    Stats stats_;
};

} // namespace kavox
