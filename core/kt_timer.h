#pragma once

#include <cstdint>
#include <string>

namespace kavox {

// Polled millisecond timer, one-shot or periodic. Nothing fires by itself: the owner polls it.
// All time arithmetic is unsigned 32-bit so the clock may wrap between start and poll.
class KtTimer {
public:
    KtTimer();
    explicit KtTimer(const char* name);

    // Periodic with period P, started now: first expiry P after now.
    static KtTimer periodic_from_now(uint32_t period_ms, const char* name = nullptr);
    // One-shot that expires D after now.
    static KtTimer oneshot_of(uint32_t delay_ms, const char* name = nullptr);

    void start_periodic(uint32_t period_ms);
    void start_oneshot(uint32_t delay_ms);

    void set_interval(uint32_t ms) { interval_ = ms; }
    void set_period(uint32_t ms) { period_ = ms; }
    void set_oneshot(bool on) { oneshot_ = on; }
    void set_periodic(bool on) { periodic_ = on; }

    void reset();
    void start();
    void stop() { running_ = false; }
    void set_running(bool on) { running_ = on; }
    bool is_running() const { return running_; }

    // Whether this poll detected an expiry; now = 0 reads the clock.
    bool poll(uint32_t now = 0);
    // Polls and takes the expiry at once: true once per expiry (the usual way to use a
    // timer as an event).
    bool fired(uint32_t now = 0) {
        if (!poll(now))
            return false;
        acknowledge();
        return true;
    }
    // For a periodic timer a true answer also clears the flag and restarts it if stopped.
    bool is_expired();
    void acknowledge() { expired_ = false; }
    // Time left to the next expiry, 0 when overdue; now = 0 reads the clock.
    uint32_t remaining(uint32_t now = 0) const;

    uint32_t period() const { return period_; }
    uint32_t last_lateness() const { return last_lateness_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool oneshot_ = false;
    bool periodic_ = false;
    bool running_ = false;
    bool expired_ = false;
    uint32_t period_ = 0;
    uint32_t interval_ = 0;
    uint32_t start_time_ = 0;
    uint32_t last_lateness_ = 0;
};

} // namespace kavox
