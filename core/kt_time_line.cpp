/*
 * Stores replay entries in three parallel vectors indexed together, with index_ as the replay
 * cursor. start_replay stamps the clock start. due compares the elapsed time with the next entry's
 * offset from base_time_ divided by rate_, and next hands that entry out and advances. rewind
 * resets the cursor and stops playback.
 */
#include "core/kt_time_line.h"

#include "core/clock.h"

namespace kavox {

namespace {

constexpr int kEntryChunk = 500;

} // namespace

KtTimeLine::KtTimeLine()
    : times_(0, false, false, kEntryChunk), data_(0, false, false, kEntryChunk),
      lengths_(0, false, false, kEntryChunk) {}

void KtTimeLine::append(uint32_t time, void* data, int length) {
    times_.append(time);
    data_.append(data);
    lengths_.append(length);
}

void KtTimeLine::start_replay() {
    replay_start_ = ms_now();
    playing_ = true;
}

bool KtTimeLine::due(uint32_t now) const {
    // Ruling out a zero rate avoids a division by zero, and with that rate nothing ever becomes
    // due.
    if (!playing_ || at_end() || rate_ == 0)
        return false;
    double elapsed = ms_diff(now_or_clock(now), replay_start_);
    double offset = ms_diff(times_[index_], base_time_);
    // For example, an entry 2000 ms after the base becomes due 1000 ms into the replay at rate
    // 2.0.
    return elapsed >= offset / rate_;
}

bool KtTimeLine::next(uint32_t& time, void*& data, int& length) {
    if (at_end())
        return false;
    time = times_[index_];
    data = data_[index_];
    length = lengths_[index_];
    ++index_;
    return true;
}

void KtTimeLine::rewind() {
    replay_start_ = ms_now();
    index_ = 0;
    playing_ = false;
}

} // namespace kavox
