#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/capture_device.h"
#include "media/capture_thread.h"
#include "media/frame_converter.h"
#include "media/frame_hand_over.h"
#include "media/vid_aquire.h"

namespace kavox {

class RatesXfer;
class VideoInvestigationXfer;

// Milliseconds between frames from "max frame rate": 1000 / rate, at least 1; a rate of 0
// (or one that is not a positive number) gives one frame a day.
std::uint32_t frame_interval_ms(const RatesXfer& rates);

// The capture-device source: a camera driven on the capture thread, frames converted on the
// window thread when fetched.
class VFWAquire : public VidAquire {
public:
    // `test_picture` replaces short frames; it must outlive the source (may be null).
    VFWAquire(std::unique_ptr<CaptureDevice> device, const ImagePlane* test_picture);
    ~VFWAquire() override { stop(); }

    void flush() override { hand_over_.flush(); }
    // Reads "max frame rate" and the live capture-device record from settings().
    int start() override;
    void stop() override;
    int has_frame() override;
    // Only while has_frame() is 1; anything else is a programming error that ends the process.
    int get_frame(VideoFrame& frame) override;
    int is_live_device() const override { return 1; }

    // Applies the capture-device record again (after the settings changed).
    void apply_settings(const VideoInvestigationXfer& record);
    const ConvertSettings& convert_settings() const { return settings_; }
    FrameHandOver& hand_over() { return hand_over_; }

private:
    std::unique_ptr<CaptureDevice> device_;
    const ImagePlane* test_picture_;
    FrameHandOver hand_over_;
    CaptureThread thread_{*device_, hand_over_}; // ends before the device and hand-over go
    ConvertSettings settings_;
    CaptureFormat format_;
    std::vector<std::uint8_t> frame_bytes_;
    bool opened_ = false;
    bool capturing_ = false;
};

} // namespace kavox
