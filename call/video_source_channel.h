#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "call/media_interfaces.h"
#include "core/kt_timer.h"
#include "media/video_coder.h"
#include "media/vp8_coder.h"

namespace kavox {

class VidAquire;

// The shared video source: pictures from the video input, coded once for every call that
// re-sends them, at the pace the calls can take.
class VideoSourceChannel {
public:
    // Packets kept since the last reference frame, for the picture a receiver holds.
    static constexpr std::size_t kMaxKeptPackets = 600;
    static constexpr uint32_t kFirstRefMs = 1000;
    // VP8 while receivers report loss: a key frame at least this often, so a picture broken
    // by a lost frame is whole again within a second of the loss ending.
    static constexpr uint32_t kVp8LossKeyMs = 1000;
    // Of a call's share of the link, what the VP8 coder aims at: headers and fragments take
    // the rest.
    static constexpr int kVp8RatePercent = 90;

    // Starts the process's video input and builds the coder; null with `error` set.
    static std::unique_ptr<VideoSourceChannel> open(int id, std::string& error);
    // `input` must outlive the channel; with `stops_input` the channel stops the process's
    // video input when it goes.
    VideoSourceChannel(int id, VidAquire& input, bool stops_input = false);
    ~VideoSourceChannel();
    VideoSourceChannel(const VideoSourceChannel&) = delete;
    VideoSourceChannel& operator=(const VideoSourceChannel&) = delete;

    int id() const { return id_; }
    std::string name() const;

    void attach(VideoSendState& call);
    void detach(VideoSendState& call);
    int users() const { return static_cast<int>(users_.size()); }

    // Codes a frame when one is due and the calls can take it: a DCT frame for the calls
    // that take those, a VP8 frame for the others, from the same picture.
    void service(bool sync_mode);

    std::shared_ptr<const CodedFrame> latest(bool vp8 = false) const {
        return vp8 ? latest_vp8_ : latest_;
    }
    void request_reference(bool vp8 = false) { (vp8 ? force_key_ : force_reference_) = true; }
    void loss_report(long percent);
    bool high_loss() const { return high_loss_; }
    long peer_loss() const { return peer_loss_; }
    int64_t frames_coded() const { return frames_coded_; }
    int64_t vp8_frames_coded() const { return vp8_frames_coded_; }
    const CoderStats& coder_stats() const { return coder_.stats(); }
    uint32_t ref_interval() const { return ref_interval_; }

    // The picture a receiver shows after the newest frame (B, G, R or grey, bottom row
    // first); false before the first reference frame.
    bool coded_picture(ImagePlane& out) const;

private:
    // Whether the calls taking one kind of frame can take the next one.
    bool calls_can_take_frame(bool sync_mode, bool vp8) const;
    bool has_users(bool vp8) const;
    void code(const struct VideoFrame& frame, bool reference);
    void code_vp8(const struct VideoFrame& frame, bool reference);
    int vp8_share_kbps() const;
    void keep_packet(const CodedFrame& frame);

    int id_;
    VidAquire& input_;
    bool stops_input_;
    KtCoderColor coder_;
    std::vector<VideoSendState*> users_;
    KtTimer frame_timer_;
    KtTimer ref_timer_;
    uint32_t ref_interval_;
    bool frame_due_ = false;
    bool ref_due_ = false;
    bool force_reference_ = true;
    bool send_refs_ = true;
    bool high_loss_ = false;
    long peer_loss_ = 0;
    int64_t frames_coded_ = 0;
    std::shared_ptr<const CodedFrame> latest_;
    Vp8Coder vp8_;
    bool force_key_ = true;
    uint32_t last_key_ms_ = 0;
    int64_t vp8_frames_coded_ = 0;
    std::shared_ptr<const CodedFrame> latest_vp8_;
    std::deque<std::vector<std::uint8_t>> since_reference_;
};

} // namespace kavox
