#pragma once

#include <cstdint>

#include "core/kt_vec.h"

namespace kavox {

// Entries stamped with capture times, replayed so that each becomes due at its original
// offset from a base time, scaled by a replay rate.
class KtTimeLine {
public:
    KtTimeLine();

    // The data pointer is the caller's; the time line only hands it back.
    void append(uint32_t time, void* data, int length);

    void set_base_time(uint32_t base) { base_time_ = base; }
    void set_rate(double rate) { rate_ = rate; }

    void start_replay();
    // Whether the next entry's time has come; now = 0 reads the clock.
    bool due(uint32_t now = 0) const;
    // Hands out the next entry and advances; false at the end.
    bool next(uint32_t& time, void*& data, int& length);
    bool at_end() const { return index_ >= times_.num_elems(); }
    void rewind();

    int num_entries() const { return times_.num_elems(); }
    bool is_playing() const { return playing_; }

private:
    KtVec<uint32_t> times_;
    KtVec<void*> data_;
    KtVec<int> lengths_;
    int index_ = 0;
    bool playing_ = false;
    uint32_t replay_start_ = 0;
    uint32_t base_time_ = 0;
    double rate_ = 1.0;
};

} // namespace kavox
