#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_frame.h"
#include "media/vp8_packets.h"

namespace kavox {

// VP8 through libvpx in real-time mode, one picture in, one frame out (no look-ahead, no
// dropped frames), at a target rate the caller changes as the link's share changes.
class Vp8Coder {
public:
    static constexpr int kDefaultKbps = 128;
    Vp8Coder();
    ~Vp8Coder();
    Vp8Coder(const Vp8Coder&) = delete;
    Vp8Coder& operator=(const Vp8Coder&) = delete;

    // Takes effect from the next frame.
    void set_target_kbps(int kbps);

    // Codes one picture (Y with chroma at full, half or quarter size, or grey). A key frame
    // when asked for, on the first picture and after a size change. Empty when libvpx fails.
    std::vector<std::uint8_t> code(const VideoFrame& frame, bool key);
    // Whether the last frame coded was a key frame.
    bool last_was_key() const { return last_key_; }

private:
    bool open(int width, int height);
    void close();
    void fill_image(const VideoFrame& frame);
    // The time since the last frame, which libvpx's rate control spreads the rate over.
    std::uint32_t frame_step_ms(std::uint32_t capture_ms);

    struct State;
    std::unique_ptr<State> state_;
    int width_ = 0, height_ = 0;
    int target_kbps_ = kDefaultKbps;
    bool rate_changed_ = false;
    std::uint16_t number_ = 0;
    bool last_key_ = false;
    std::int64_t pts_ = 0;
    bool has_last_frame_ = false;
    std::uint32_t last_capture_ms_ = 0;
    std::uint32_t last_code_ms_ = 0;
};

} // namespace kavox
