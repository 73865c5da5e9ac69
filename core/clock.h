#pragma once

#include <atomic>
#include <cstdint>

namespace kavox {

// Millisecond clock with 32-bit wrap-around, read by timers, monitors, sockets and codecs.
class MsClock {
public:
    virtual ~MsClock() = default;
    virtual uint32_t now() = 0;
};

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
class MonotonicClock : public MsClock {
public:
    uint32_t now() override;
};

// Clock moved by hand; safe to read from other threads while a test moves it.
class ManualClock : public MsClock {
public:
    explicit ManualClock(uint32_t start = 0) : now_(start) {}
    uint32_t now() override { return now_.load(std::memory_order_acquire); }
    void set(uint32_t t) { now_.store(t, std::memory_order_release); }
    void advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<uint32_t> now_;
};

// Installs a clock process-wide and answers the previous one; null restores the real clock.
// The installed clock must outlive its installation.
MsClock* install_clock(MsClock* clock);

// The clock currently installed.
MsClock& current_clock();

inline uint32_t ms_now() {
    return current_clock().now();
}

// Operations that take a time treat 0 as "read the clock".
inline uint32_t now_or_clock(uint32_t now) {
    return now ? now : ms_now();
}

// Milliseconds from `earlier` to `later`, correct across one wrap of the counter.
inline uint32_t ms_diff(uint32_t later, uint32_t earlier) {
    return static_cast<uint32_t>(later - earlier);
}

// Installs a clock for the life of the scope, then puts the previous one back.
class ScopedClock {
public:
    explicit ScopedClock(MsClock& clock) : previous_(install_clock(&clock)) {}
    ~ScopedClock() { install_clock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    MsClock* previous_;
};

} // namespace kavox
