/*
 * Token-bucket rate limiting per address: allow refills the address's bucket for the time elapsed,
 * capped at burst, then spends one token; prune drops buckets that would already be full again.
 */
#include "dirserver/login_limiter.h"

#include <algorithm>

namespace kavox::dirserver {

bool LoginLimiter::allow(const std::string& address, uint64_t now_ms) {
    if (buckets_.size() >= kMaxAddresses)
        prune(now_ms);
    auto [it, fresh] = buckets_.try_emplace(address, Bucket{burst_, now_ms});
    Bucket& b = it->second;
    if (!fresh) {
        // With 30 per minute, per_ms_ is 0.0005, so 4000 ms since the last call adds 2 tokens.
        b.tokens = std::min(burst_, b.tokens + static_cast<double>(now_ms - b.at_ms) * per_ms_);
        b.at_ms = now_ms;
    }
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

void LoginLimiter::prune(uint64_t now_ms) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        double refilled =
            it->second.tokens + static_cast<double>(now_ms - it->second.at_ms) * per_ms_;
        it = refilled >= burst_ ? buckets_.erase(it) : std::next(it);
    }
    // Still full of busy addresses: start over rather than grow.
    if (buckets_.size() >= kMaxAddresses)
        buckets_.clear();
}

} // namespace kavox::dirserver
