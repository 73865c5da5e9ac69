/*
 * Plays a recording by first building a schedule for the whole file. build_time_line has
 * collect_entries scan every record header without payloads and give each kept record a play time,
 * measured either from stamps or from counters, plus its channel's offset. The entries are then
 * stable-sorted and appended to time_line_ relative to the earliest one; the time line is given
 * pointers into entries_. On each tick, playback_step takes the due entries, reads each payload
 * back from its stored position and queues the block in ready_.
 */
#include "net/slippy_tube.h"

#include <algorithm>

#include "core/clock.h"

namespace kavox {

namespace {

enum class Timing { stamps, counters };

// Milliseconds from `start` to `time` modulo 2^32, clamped into one segment's span.
int64_t clamped_span(int64_t difference) {
    // A negative difference becomes 0, and a difference over one hour becomes exactly one hour.
    return std::clamp<int64_t>(difference, 0, SlippyTube::kMaxSegmentSpanMs);
}

int64_t stamp_difference(int32_t time, int32_t start) {
    // The subtraction is done as unsigned and the result read as signed, so wrap-around works:
    // time INT32_MIN after start INT32_MAX gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(start));
}

} // namespace

void SlippyTube::set_channel_offset(int channel, int32_t ms) {
    if (channel < 0 || channel >= kTimedChannels)
        return;
    // Offsets are kept within plus or minus one hour.
    offsets_[static_cast<size_t>(channel)] = static_cast<int32_t>(
        std::clamp<int64_t>(ms, -kMaxSegmentSpanMs, kMaxSegmentSpanMs));
    auto [low, high] = std::minmax_element(offsets_.begin(), offsets_.end());
    // The spread is taken over all four channels, counting unset ones as 0: offsets 0, 0, 0, -200
    // give a spread of 200.
    spread_ = *high - *low;
}

int32_t SlippyTube::channel_offset(int channel) const {
    if (channel < 0 || channel >= kTimedChannels)
        return 0;
    return offsets_[static_cast<size_t>(channel)];
}

int SlippyTube::write_header() {
    return write_block(header_record(counted_header_ ? kHeaderTimeLineCounted : kHeaderTimeLine));
}

void SlippyTube::collect_entries() {
    std::FILE* f = file();
    Timing timing = Timing::stamps;
    bool first = true;
    int64_t largest = 0;
    int64_t base = 0;
    bool segment_open = false;
    int32_t segment_start = 0;
    bool audio_anchor_set = false;
    int64_t audio_anchor = 0;
    long frames_left = frame_limit_;
    mmblock block;
    while (entries_.size() < kMaxTimeLineRecords && largest <= kMaxTimeLineMs) {
        // Only the first record's payload is read, because only it is compared with the header
        // names.
        RecordRead r = kavox::read_record(f, file_length(), block, first);
        if (r == RecordRead::end || r == RecordRead::damaged)
            break;
        if (r == RecordRead::skipped)
            continue;
        if (first) {
            first = false;
            bool plain2 = block.payload == kHeaderTimeLine;
            bool counted3 = block.payload == kHeaderTimeLineCounted;
            // Entries carry no payload; playback_step reads it again from block.position.
            block.payload.clear();
            if (block.time == kMarkerTime && (plain2 || counted3)) {
                bool by_counter =
                    plain2 ? !first_flag_ || !second_flag_ : first_flag_ && !second_flag_;
                timing = by_counter ? Timing::counters : Timing::stamps;
                continue;
            }
        }
        if (block.time == kMarkerTime) {
            // A marker starts a new segment at the largest time so far; under counters it starts 1
            // ms later.
            base = timing == Timing::stamps ? largest : largest + 1;
            segment_open = false;
            audio_anchor_set = false;
            continue;
        }
        int64_t time;
        if (timing == Timing::stamps) {
            if (!segment_open) {
                segment_open = true;
                segment_start = block.time;
            }
            time = base + clamped_span(stamp_difference(block.time, segment_start));
        } else if (block.tube_channel == 0) {
            // Picture records take user_value as milliseconds; read as signed, a value of 2^31 or
            // more clamps to 0.
            time = base + clamped_span(static_cast<int32_t>(block.user_value));
        } else if (block.tube_channel == 3) {
            // Example: sequence number 25 is 2000 ms; the segment's first sound packet is the
            // anchor, so that packet plays at base.
            int64_t at = static_cast<int64_t>(block.user_value) * kAudioPacketMs;
            if (!audio_anchor_set) {
                audio_anchor_set = true;
                audio_anchor = at;
            }
            time = base + clamped_span(at - audio_anchor);
        } else {
            // Under counters timing, records on channels other than 0 and 3 are dropped.
            continue;
        }
        if (block.tube_channel == 0) {
            // Once the limit is used up, the next picture record ends the whole scan, including
            // records on other channels.
            if (frames_left == 0)
                break;
            if (frames_left > 0)
                --frames_left;
        }
        // largest is taken before the offset is added, so channel offsets never move the start of
        // later segments.
        largest = std::max(largest, time);
        time += offsets_[static_cast<size_t>(block.tube_channel)];
        entries_.push_back({time, block});
    }
}

void SlippyTube::build_time_line() {
    built_ = true;
    if (!file() || std::fseek(file(), 0, SEEK_SET) != 0)
        return;
    collect_entries();
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
    // Measured from the earliest entry, so the time line starts at 0 even when an offset is
    // negative.
    int64_t origin = entries_.empty() ? 0 : entries_.front().time;
    for (Entry& e : entries_)
        time_line_.append(static_cast<uint32_t>(e.time - origin), &e, 0);
    time_line_.set_base_time(0);
    time_line_.start_replay();
    std::fseek(file(), 0, SEEK_SET);
}

void SlippyTube::playback_step(uint32_t now) {
    while (time_line_.due(now)) {
        uint32_t time = 0;
        void* data = nullptr;
        int length = 0;
        if (!time_line_.next(time, data, length))
            return;
        mmblock block = static_cast<Entry*>(data)->block;
        // A failed payload read skips only this record; playback goes on.
        if (read_payload(file(), block.position, block.length, block.payload))
            ready_.push_back(std::move(block));
    }
}

} // namespace kavox
