/*
 * Implements a millisecond timer that callers drive by polling. poll compares the clock with
 * start_time_ plus interval_ and sets the expired_ latch. A one-shot timer stops when it fires. A
 * periodic one moves its start forward by one interval so later expiries keep their phase, and
 * is_expired clears the latch for the next period. Each timer's name gets a process-wide sequence
 * number appended.
 */
#include "core/kt_timer.h"

#include <atomic>
#include <cstdio>

#include "core/clock.h"

namespace kavox {

namespace {

constexpr size_t kMaxTimerName = 99;

// Counts every timer constructed in the process, starting at 0.
int next_timer_number() {
    static std::atomic<int> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::string timer_name(const char* given) {
    // snprintf truncates a name that does not fit the 99-character buffer instead of overflowing
    // it.
    char text[kMaxTimerName + 1];
    int number = next_timer_number();
    if (given)
        std::snprintf(text, sizeof text, "%s %d ", given, number);
    else
        std::snprintf(text, sizeof text, "timer %d ", number);
    return text;
}

} // namespace

KtTimer::KtTimer() : name_(timer_name(nullptr)), start_time_(ms_now()) {}

KtTimer::KtTimer(const char* name) : name_(timer_name(name)), start_time_(ms_now()) {}

KtTimer KtTimer::periodic_from_now(uint32_t period_ms, const char* name) {
    KtTimer timer(name);
    timer.start_periodic(period_ms);
    return timer;
}

KtTimer KtTimer::oneshot_of(uint32_t delay_ms, const char* name) {
    KtTimer timer(name);
    timer.start_oneshot(delay_ms);
    return timer;
}

void KtTimer::start_periodic(uint32_t period_ms) {
    oneshot_ = false;
    periodic_ = true;
    period_ = period_ms;
    // reset loads interval_ from the new period and clears the latch, and start then stamps the
    // start time.
    reset();
    start();
}

void KtTimer::start_oneshot(uint32_t delay_ms) {
    oneshot_ = true;
    periodic_ = false;
    interval_ = delay_ms;
    reset();
    start();
}

void KtTimer::reset() {
    running_ = false;
    expired_ = false;
    if (periodic_)
        interval_ = period_;
}

void KtTimer::start() {
    expired_ = false;
    running_ = true;
    start_time_ = ms_now();
}

bool KtTimer::poll(uint32_t now) {
    if (!running_)
        return false;
    now = now_or_clock(now);
    // A poll in the same millisecond as the start never fires, even with a zero interval. A set
    // latch blocks firing until reset, start or, for a periodic timer, is_expired clears it.
    if (now == start_time_ || expired_)
        return false;
    if (ms_diff(now, start_time_) < interval_)
        return false;
    expired_ = true;
    // This is the whole time since the start, not just the overshoot past the interval;
    // KtRateMonitor divides by it.
    last_lateness_ = ms_diff(now, start_time_);
    if (oneshot_) {
        running_ = false;
    } else if (periodic_) {
        // For example, with period 100 and start 1000, a poll at 1130 moves the start to 1100 and
        // the next expiry stays at 1200. A poll at 1250 instead finds itself 150 ms behind and
        // restarts the phase at 1250.
        start_time_ += interval_;
        interval_ = period_;
        // Fell behind by a whole period or more: restart the phase here rather than
        // reporting a burst of stale expiries.
        if (ms_diff(now, start_time_) >= period_) {
            start_time_ = now;
            // With interval 0, the timer fires at the first poll in a later millisecond once
            // is_expired has cleared the latch.
            interval_ = 0;
        }
    }
    return true;
}

bool KtTimer::is_expired() {
    if (!expired_ || !periodic_)
        return expired_;
    expired_ = false;
    if (!running_) {
        running_ = true;
        interval_ = period_;
        start_time_ = ms_now();
    }
    return true;
}

uint32_t KtTimer::remaining(uint32_t now) const {
    uint32_t elapsed = ms_diff(now_or_clock(now), start_time_);
    // Unsigned elapsed time survives clock wraparound, and a timer already past its interval
    // answers 0 instead of a wrapped huge value.
    return elapsed >= interval_ ? 0 : interval_ - elapsed;
}

} // namespace kavox
