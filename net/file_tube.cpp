/*
 * Records tube frames into a file, or plays a recording back at its recorded pace. Sending goes
 * through send_mm or put_mm to write_frame, which stamps the time, writes the record and charges
 * the budgets. During playback, tick drives the work: read_next_record schedules one record in
 * pending_, playback_step moves it to ready_ when it falls due, and recv_mm and get_mm take from
 * the front of ready_. Once the file is exhausted and ready_ is empty, update_end starts a
 * one-shot timer, and its expiry makes has_control report the end.
 */
#include "net/file_tube.h"

#include <algorithm>

#include "core/clock.h"
#include "core/fatal.h"

namespace kavox {

namespace {

const char* open_mode(FileTube::Mode mode) {
    switch (mode) {
    // Record truncates the file; play, and any other mode, opens it read-only.
    case FileTube::Mode::record:
        return "wb";
    case FileTube::Mode::append:
        return "ab";
    case FileTube::Mode::play:
        break;
    }
    return "rb";
}

} // namespace

FileTube::FileTube(std::FILE* file, bool owns, Mode mode) : file_(file), owns_(owns), mode_(mode) {
    // Play and append measure the length by seeking to the end. Play then returns to the starting
    // position, using 0 if ftell failed, while append stays at the end.
    if (file_ && (mode_ == Mode::play || mode_ == Mode::append)) {
        long here = std::ftell(file_);
        if (std::fseek(file_, 0, SEEK_END) == 0)
            file_length_ = std::max(0L, std::ftell(file_));
        if (mode_ == Mode::play)
            std::fseek(file_, std::max(0L, here), SEEK_SET);
    }
}

FileTube::FileTube(const std::string& name, Mode mode)
    : FileTube(std::fopen(name.c_str(), open_mode(mode)), true, mode) {}

FileTube::~FileTube() {
    if (file_ && owns_)
        std::fclose(file_);
}

bool FileTube::file_error() const {
    return !file_ || write_failed_ || std::ferror(file_);
}

void FileTube::check_not_connected(const char* what) const {
    if (connected_)
        fatal_error(what);
}

int FileTube::write_block(const mmblock& block) {
    if (file_error() || playing())
        return -1;
    std::string bytes = encode_record(block);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        write_failed_ = true;
        return -1;
    }
    file_length_ = std::max(file_length_, std::ftell(file_));
    return 1;
}

int FileTube::write_header() {
    return write_block(header_record(kHeaderPlain));
}

int FileTube::write_frame(std::string_view payload, int tube_channel, uint8_t channel_byte,
                          uint32_t user_value, uint32_t trailer, int budget_slot) {
    // A budget of zero refuses frames. A negative budget is never decremented, so it sets no
    // limit.
    if (record_budget_ == 0 || payload.size() > static_cast<size_t>(kMaxRecordPayload))
        return -1;
    mmblock block;
    block.payload.assign(payload);
    block.tube_channel = tube_channel;
    block.channel_byte = channel_byte;
    block.user_value = user_value;
    block.trailer = trailer;
    // The marker time belongs to headers and segment marks only.
    int32_t now = static_cast<int32_t>(ms_now());
    block.time = now == kMarkerTime ? kMarkerTime - 1 : now;
    if (write_block(block) != 1)
        return -1;
    if (record_budget_ > 0)
        --record_budget_;
    // A 100-byte payload with a trailer costs 8 × (100 + kRecordWidth) + kRecordFrameBits bits;
    // without a trailer the cost is 32 bits less.
    charge_budget(budget_slot, 8 * (static_cast<int64_t>(payload.size()) + kRecordWidth) +
                                   kRecordFrameBits - (trailer == 0 ? 32 : 0));
    return 1;
}

int FileTube::send_mm(std::string_view payload, uint8_t channel_byte, uint32_t, int width,
                      uint32_t trailer) {
    if (width != kRecordWidth)
        fatal_error("send_mm userlen!=4");
    uint32_t stamp = frame_time_ < 0 ? 0 : static_cast<uint32_t>(frame_time_);
    return write_frame(payload, 0, channel_byte, stamp, trailer, channel_byte);
}

int FileTube::put_mm(int channel, std::string_view payload, uint8_t channel_byte,
                     uint32_t user_value, int width, uint32_t trailer) {
    if (channel < 2 || width != kRecordWidth)
        fatal_error("put_mm chan<2||userlen!=4");
    if (!is_recorded_channel(channel))
        return -1;
    return write_frame(payload, channel, channel_byte, user_value, trailer, channel);
}

int FileTube::can_send_mm() {
    return !file_error() && record_budget_ != 0 ? 1 : 0;
}

int FileTube::can_send_data(int) {
    return file_error() ? 0 : 1;
}

int FileTube::has_mm_frame() {
    check_not_connected("has_mm connected");
    // Only the front record is examined, so a frame for another channel at the front hides this
    // one until it is taken.
    return !ready_.empty() && ready_.front().tube_channel == 0 ? 1 : 0;
}

int FileTube::has_data(int channel) {
    check_not_connected("has_data connected");
    return !ready_.empty() && ready_.front().tube_channel == channel ? 1 : 0;
}

int FileTube::recv_mm(std::string& payload, uint8_t& channel_byte, uint32_t& user_value, int,
                      uint32_t& trailer) {
    check_not_connected("recv_mm connected");
    if (ready_.empty())
        return -2;
    mmblock& block = ready_.front();
    payload = std::move(block.payload);
    channel_byte = block.channel_byte;
    user_value = block.user_value;
    // The trailer is filled in only when the caller passes a nonzero value.
    if (trailer != 0)
        trailer = block.trailer;
    ready_.pop_front();
    return 1;
}

int FileTube::get_mm(int channel, std::string& payload, uint8_t& channel_byte, uint32_t& user_value,
                     int width, uint32_t& trailer) {
    check_not_connected("get_mm connected");
    if (ready_.empty())
        return -2;
    if (ready_.front().tube_channel != channel)
        fatal_error("get_mm bad chan");
    return recv_mm(payload, channel_byte, user_value, width, trailer);
}

int FileTube::flush() {
    return file_ && std::fflush(file_) == 0 ? 1 : -1;
}

int FileTube::read_record(mmblock& out) {
    if (!file_ || at_end_)
        return 0;
    for (;;) {
        // Skipped records are passed over. End or damage sets at_end_, so later reads return 0 at
        // once.
        switch (kavox::read_record(file_, file_length_, out, true)) {
        case RecordRead::ok:
            return 1;
        case RecordRead::skipped:
            continue;
        case RecordRead::end:
        case RecordRead::damaged:
            at_end_ = true;
            return 0;
        }
    }
}

int FileTube::read_next_record() {
    mmblock block;
    do {
        if (read_record(block) != 1)
            return 0;
    } while (block.time == kMarkerTime);
    if (!have_first_) {
        have_first_ = true;
        release_at_ = ms_now();
    } else {
        // Modulo 2^32, so a recording across a clock wrap keeps its pace; a step backwards
        // plays at once and a long one is shortened.
        int32_t gap = static_cast<int32_t>(static_cast<uint32_t>(block.time) -
                                           static_cast<uint32_t>(previous_time_));
        // A previous time of 0xFFFFFFF0 and a new time of 0x00000010 give a gap of 32 ms. A
        // negative gap adds 0, and any gap over kMaxRecordGapMs is cut to that value.
        release_at_ += static_cast<uint32_t>(std::clamp<int64_t>(gap, 0, kMaxRecordGapMs));
    }
    previous_time_ = block.time;
    pending_.push_back(std::move(block));
    return 1;
}

void FileTube::playback_step(uint32_t now) {
    for (;;) {
        // pending_ is refilled only when empty, so it holds at most one record, and release_at_ is
        // that record's time.
        if (pending_.empty() && read_next_record() != 1)
            return;
        if (static_cast<int32_t>(now - release_at_) < 0)
            return;
        ready_.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

void FileTube::update_end() {
    // An end delay of zero turns end reporting off; once ended_ is set, it stays true.
    if (!playing() || end_delay_ == 0 || ended_)
        return;
    if (!end_started_) {
        if (!source_exhausted() || !ready_.empty())
            return;
        end_timer_.start_oneshot(end_delay_ + kEndGraceMs);
        end_started_ = true;
    }
    if (end_timer_.remaining() == 0)
        ended_ = true;
}

int FileTube::has_control() {
    update_end();
    return ended_ ? 1 : 0;
}

int FileTube::tick() {
    if (playing()) {
        if (first_tick_) {
            first_tick_ = false;
            // build_time_line runs once, on the first tick of playback.
            build_time_line();
        }
        playback_step(ms_now());
        update_end();
    }
    // Budgets are drained on every tick, whether recording or playing.
    drain_budgets();
    return 1;
}

} // namespace kavox
