#pragma once

#include <cstdint>

#include "core/kt_timer.h"
#include "core/kt_vec.h"

namespace kavox {

// Units per second, either per elapsed period (add + sample) or over a sliding window of
// the last period (add_sample + windowed_rate). Totals and products are 64-bit so a busy
// channel counting bits cannot overflow.
class KtRateMonitor : public KtTimer {
public:
    KtRateMonitor(uint32_t period_ms, int64_t scale);

    void add(int64_t amount) { total_ += amount; }
    // Records an amount stamped with the clock for the sliding window.
    void add_sample(int64_t amount);

    // When the period has elapsed, computes the rate since the previous sample and answers
    // true; now = 0 reads the clock.
    bool sample(uint32_t now = 0);
    int64_t last_rate() const { return last_rate_; }

    // Rate over the samples no older than the period; older ones are discarded.
    int64_t windowed_rate(uint32_t now = 0);
    int num_samples() const { return times_.num_elems(); }

private:
    void drop_aged_samples(uint32_t now);

    int64_t scale_;
    int64_t total_ = 0;
    int64_t total_at_sample_ = 0;
    int64_t last_rate_ = 0;
    KtVec<uint32_t> times_;
    KtVec<int64_t> amounts_;
    // Sample count at which add_sample prunes the window, so storage stays bounded even
    // when nobody asks for the windowed rate.
    int prune_at_;
};

} // namespace kavox
