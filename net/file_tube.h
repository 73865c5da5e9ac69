#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "core/kt_timer.h"
#include "net/mm_tube.h"
#include "net/recording_format.h"

namespace kavox {

// Records a call's frames into a file, or plays a file back at the recorded pace. Playback
// ends, after an optional delay, with control input whose receive fails: the call engine
// takes that as the other side hanging up.
class FileTube : public MMTube {
public:
    enum class Mode { record, append, play };
    using mmblock = MMBlock;

    // Added to the end delay before the hang-up is reported.
    static constexpr uint32_t kEndGraceMs = 400;
    // Gaps between consecutive records are clamped to this, so a damaged or hostile time
    // stamp cannot stall playback.
    static constexpr uint32_t kMaxRecordGapMs = 60000;
    // Header estimate of a recorded frame, in bits.
    static constexpr int64_t kRecordFrameBits = 80;

    // The tube closes `file` at destruction when it owns it.
    FileTube(std::FILE* file, bool owns, Mode mode);
    // Opens the named file; is_open() tells whether that worked.
    FileTube(const std::string& name, Mode mode);
    ~FileTube() override;

    bool is_open() const { return file_ != nullptr; }
    bool playing() const { return mode_ == Mode::play; }

    int is_live_transport() const override { return 0; }
    int carries_live_media() const override { return 0; }
    void set_frame_time(int32_t ms) override { frame_time_ = ms; }

    int has_mm_frame() override;
    int can_send_mm() override;
    int has_control() override;
    int can_send_control() override { return 1; }
    int has_data(int channel) override;
    int can_send_data(int channel) override;

    // Record mode: tube channel 0 with the frame time as user value. Width must be 4.
    int send_mm(std::string_view payload, uint8_t channel_byte, uint32_t user_value, int width,
                uint32_t trailer) override;
    int recv_mm(std::string& payload, uint8_t& channel_byte, uint32_t& user_value, int width,
                uint32_t& trailer) override;
    int get_mm(int channel, std::string& payload, uint8_t& channel_byte, uint32_t& user_value,
               int width, uint32_t& trailer) override;
    // Record mode: tube channel 2 or 3. Width must be 4.
    int put_mm(int channel, std::string_view payload, uint8_t channel_byte, uint32_t user_value,
               int width, uint32_t trailer) override;

    int send_control(const vc&) override { return 1; }
    int recv_control(vc&) override { return -1; }

    int tick() override;
    int flush() override;

    // Reads the next record (headers included): 1, or 0 at the end of the valid data.
    virtual int read_record(mmblock& out);
    // Moves the next frame record into the pending queue: 1, or 0 at the end.
    virtual int read_next_record();
    virtual void build_time_line() {}
    virtual int write_header();

    // -1 unlimited; each record written takes one, and at 0 frames are refused.
    void set_record_budget(long records) { record_budget_ = records; }
    long record_budget() const { return record_budget_; }
    // 0 never reports the end of playback.
    void set_end_delay(uint32_t ms) { end_delay_ = ms; }
    bool ended() const { return ended_; }
    size_t ready_count() const { return ready_.size(); }
    long file_length() const { return file_length_; }

protected:
    std::FILE* file() const { return file_; }
    bool file_error() const;
    int write_block(const mmblock& block);
    // Releases whatever is due now into the ready queue.
    virtual void playback_step(uint32_t now);
    // Nothing more will reach the ready queue.
    virtual bool source_exhausted() const { return at_end_ && pending_.empty(); }
    void check_not_connected(const char* what) const;

    std::deque<mmblock> ready_;
    bool at_end_ = false;

private:
    void update_end();
    int write_frame(std::string_view payload, int tube_channel, uint8_t channel_byte,
                    uint32_t user_value, uint32_t trailer, int budget_slot);

    std::FILE* file_ = nullptr;
    bool owns_ = false;
    Mode mode_;
    long file_length_ = 0;
    bool have_first_ = false;
    int32_t previous_time_ = 0;
    uint32_t release_at_ = 0;
    std::deque<mmblock> pending_;
    int32_t frame_time_ = -1;
    long record_budget_ = -1;
    uint32_t end_delay_ = 0;
    KtTimer end_timer_;
    bool end_started_ = false;
    bool ended_ = false;
    bool first_tick_ = true;
    bool write_failed_ = false;
};

} // namespace kavox
