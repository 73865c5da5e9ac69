/*
 * Implements two rate measures. sample turns the running total into a rate whenever the inherited
 * periodic timer fires. add_sample keeps timestamped amounts in two parallel vectors, which
 * windowed_rate sums over the last period. Aged entries are pruned both on query and whenever the
 * count reaches prune_at_.
 */
#include "core/kt_rate_monitor.h"

#include <algorithm>

#include "core/clock.h"

namespace kavox {

namespace {

constexpr int kSampleChunk = 64;
constexpr int kMinPruneCount = 256;

} // namespace

KtRateMonitor::KtRateMonitor(uint32_t period_ms, int64_t scale)
    : KtTimer("rate"), scale_(scale), times_(0, false, false, kSampleChunk),
      amounts_(0, false, false, kSampleChunk), prune_at_(kMinPruneCount) {
    start_periodic(period_ms);
}

void KtRateMonitor::add_sample(int64_t amount) {
    uint32_t now = ms_now();
    times_.append(now);
    amounts_.append(amount);
    if (times_.num_elems() >= prune_at_) {
        drop_aged_samples(now);
        // Doubling the surviving count moves the next prune further away; for example, 300 fresh
        // samples set it to 600, so a busy window is not rescanned on every add.
        prune_at_ = std::max(kMinPruneCount, 2 * times_.num_elems());
    }
}

bool KtRateMonitor::sample(uint32_t now) {
    if (!poll(now))
        return false;
    acknowledge();
    int64_t lateness = last_lateness();
    // The rate uses the time actually elapsed, as the timer reports it. For example, 5000 units
    // with scale 1000 over 1250 ms give 4000.
    last_rate_ = lateness == 0 ? 0 : (total_ - total_at_sample_) * scale_ / lateness;
    total_at_sample_ = total_;
    return true;
}

int64_t KtRateMonitor::windowed_rate(uint32_t now) {
    drop_aged_samples(now_or_clock(now));
    if (period() == 0)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < amounts_.num_elems(); ++i)
        sum += amounts_[i];
    return sum * scale_ / period();
}

void KtRateMonitor::drop_aged_samples(uint32_t now) {
    // Compacting in place keeps times_ and amounts_ index-aligned and keeps the samples in their
    // order.
    int kept = 0;
    for (int i = 0; i < times_.num_elems(); ++i) {
        if (ms_diff(now, times_[i]) > period())
            continue;
        times_[kept] = times_[i];
        amounts_[kept] = amounts_[i];
        ++kept;
    }
    times_.set_size(kept);
    amounts_.set_size(kept);
}

} // namespace kavox
