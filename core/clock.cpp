/*
 * Routes millisecond reads through one process-wide atomic clock pointer, which starts at the
 * monotonic clock and can be swapped for another.
 */
#include "core/clock.h"

#include <ctime>

namespace kavox {

namespace {

struct ClockState {
    MonotonicClock real;
    std::atomic<MsClock*> current{&real};
};

ClockState& clock_state() {
    static ClockState state;
    return state;
}

} // namespace

uint32_t MonotonicClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the value wraps every 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

MsClock* install_clock(MsClock* clock) {
    ClockState& state = clock_state();
    return state.current.exchange(clock ? clock : &state.real, std::memory_order_acq_rel);
}

MsClock& current_clock() {
    return *clock_state().current.load(std::memory_order_acquire);
}

} // namespace kavox
