#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/kt_timer.h"

namespace kavox {

// The pool behind every random draw: pool := SHA-1(pool || bytes) on each mix. Window
// messages feed it (750 of them when there was no saved pool); operating-system randomness
// goes into every seeding so a fresh pool never depends on guessable inputs alone.
class EntropyPool {
public:
    using Digest = std::array<uint8_t, 20>;
    static constexpr int kGatherCount = 750;
    static constexpr size_t kWindowMessageBytes = 28;

    // Called whenever the pool should be persisted ("entropy").
    std::function<void(const Digest&)> on_save;
    // Called with the gathering progress in percent.
    std::function<void(int)> on_progress;

    const std::optional<Digest>& pool() const { return pool_; }
    void set_pool(const std::optional<Digest>& pool) { pool_ = pool; }
    int countdown() const { return countdown_; }
    void start_gathering() { countdown_ = kGatherCount; }

    void mix(const void* bytes, size_t n);
    void mix_clock();
    // Bytes from the operating system, so the pool never rests on guessable inputs alone.
    void mix_os_randomness();
    // One dispatched window message (its 28-byte record).
    void on_window_message(const uint8_t (&record)[kWindowMessageBytes]);
    void save();

private:
    void seed();
    void start_periodic_timers();

    std::optional<Digest> pool_;
    int countdown_ = 0;
    bool periodic_started_ = false;
    KtTimer mix_timer_{"entropy mix"};
    KtTimer save_timer_{"entropy save"};
};

// SHA-1 of the given bytes.
EntropyPool::Digest sha1_digest(const void* bytes, size_t n);

EntropyPool& entropy_pool();

} // namespace kavox
