#include "media/playout_backlog.h"

#include <algorithm>
#include <cstdlib>

namespace kavox {

namespace {

bool quiet(const AudioBytes& buffer) {
    for (size_t i = 0; i + 1 < buffer.size(); i += 2)
        if (std::abs(sample_at(&buffer[i])) >= PlayoutBacklog::kQuietPeak)
            return false;
    return true;
}

} // namespace

bool PlayoutBacklog::drop_next(int device_queued, int slots, const AudioBytes& buffer) {
    if (to_drop_ > 0) {
        if (++waited_ <= kWindow && !quiet(buffer))
            return false;
        --to_drop_;
        ++dropped_;
        return true;
    }
    fewest_ = std::min(fewest_, device_queued);
    if (++seen_ < kWindow)
        return false;
    // On time, the device at its emptiest still holds what the playout does not refill at
    // once: all the slots but the half it writes together.
    to_drop_ = std::max(0, fewest_ - (slots - slots / 2 + kDeviceShare));
    waited_ = 0;
    seen_ = 0;
    fewest_ = std::numeric_limits<int>::max();
    return false;
}

} // namespace kavox
