#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/kt_time_line.h"
#include "net/file_tube.h"

namespace kavox {

// Plays a recording on a time line built from the whole file on the first tick, so each
// tube channel can be shifted by its own offset (audio ahead of or behind video).
class SlippyTube : public FileTube {
public:
    static constexpr int kTimedChannels = 4;
    // An audio packet's sequence number counts 80 ms buffers.
    static constexpr int64_t kAudioPacketMs = 80;
    // Bounds on what a file can make the time line hold or span.
    static constexpr size_t kMaxTimeLineRecords = 200000;
    static constexpr int64_t kMaxSegmentSpanMs = 60LL * 60 * 1000;
    static constexpr int64_t kMaxTimeLineMs = 24LL * 60 * 60 * 1000;

    using FileTube::FileTube;

    void set_channel_offset(int channel, int32_t ms);
    int32_t channel_offset(int channel) const;
    // Largest offset minus smallest.
    int32_t offset_spread() const { return spread_; }
    // Headers written name the counted flavour ("quelm3") when set, else "quelm2".
    void set_counted_header(bool on) { counted_header_ = on; }
    // How a file's header picks the timing: a "quelm2" file is timed by its counters unless
    // both flags are set; a "quelm3" file only when the first is set and the second clear.
    // Any other file is timed by its stamps.
    void set_timing_flags(bool first, bool second) {
        first_flag_ = first;
        second_flag_ = second;
    }
    // Channel 0 records played at most (-1 unlimited).
    void set_frame_limit(long frames) { frame_limit_ = frames; }

    int write_header() override;
    void build_time_line() override;
    int time_line_entries() const { return time_line_.num_entries(); }

protected:
    void playback_step(uint32_t now) override;
    bool source_exhausted() const override { return built_ && time_line_.at_end(); }

private:
    struct Entry {
        int64_t time;
        mmblock block;
    };

    // Reads every record header and assigns each kept record its play time.
    void collect_entries();

    std::array<int32_t, kTimedChannels> offsets_{};
    int32_t spread_ = 0;
    bool counted_header_ = false;
    bool first_flag_ = false;
    bool second_flag_ = false;
    long frame_limit_ = -1;
    std::vector<Entry> entries_;
    KtTimeLine time_line_;
    bool built_ = false;
};

} // namespace kavox
