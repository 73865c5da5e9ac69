/*
 * Connects a CaptureDevice to the VidAquire interface. start opens the device once, applies the
 * conversion settings, and starts streaming and the capture thread, which offers raw frames to the
 * hand-over. The window thread polls has_frame; get_frame then takes the bytes and converts them
 * with convert_frame, using the device's format and settings_.
 */
#include "media/capture_source.h"

#include <algorithm>

#include "core/fatal.h"
#include "values/settings.h"

namespace kavox {

namespace {
constexpr std::uint32_t kOneDayMs = 86'400'000;
}

std::uint32_t frame_interval_ms(const RatesXfer& rates) {
    double rate = rates.max_frame_rate_value().value_or(10.0);
    // Negative, zero and NaN rates all fail this test.
    if (!(rate > 0))
        return kOneDayMs;
    double ms = 1000.0 / rate;
    if (ms >= kOneDayMs)
        return kOneDayMs;
    // The default rate of 10 gives 100 ms and 30 gives 33 ms (truncated); 2000 would give 0, which
    // is raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(ms));
}

VFWAquire::VFWAquire(std::unique_ptr<CaptureDevice> device, const ImagePlane* test_picture)
    : device_(std::move(device)), test_picture_(test_picture) {}

int VFWAquire::start() {
    if (capturing_)
        return 1;
    std::string error;
    // The device is opened once per source, so a start after a failed start_streaming reuses the
    // open device and its format.
    if (!opened_) {
        if (!device_->open(frame_interval_ms(settings().rates), error)) {
            set_error(error);
            return 0;
        }
        opened_ = true;
        format_ = device_->format();
        settings_.format = format_for_bit_count(format_.bit_count, format_.has_palette);
    }
    // Settings are reapplied on every start, and the hand-over is emptied and reopened before
    // streaming begins.
    apply_settings(settings().live_video);
    hand_over_.flush();
    hand_over_.set_closed(false);
    if (!device_->start_streaming(error)) {
        set_error(error);
        return 0;
    }
    thread_.start();
    capturing_ = true;
    return 1;
}

void VFWAquire::stop() {
    if (!capturing_)
        return;
    // The thread is joined before stop_streaming, so next_frame is never called on a stopped
    // device.
    hand_over_.set_closed(true);
    thread_.stop();
    device_->stop_streaming();
    capturing_ = false;
}

int VFWAquire::has_frame() {
    if (hand_over_.has_frame())
        return 1;
    if (std::string failure = thread_.failure(); !failure.empty())
        set_error(failure);
    return 0;
}

int VFWAquire::get_frame(VideoFrame& frame) {
    std::uint32_t capture_ms = 0;
    if (!hand_over_.take(frame_bytes_, capture_ms))
        fatal_error("aqvfw get no data");
    RawFrame raw{frame_bytes_.data(), frame_bytes_.size(),
                 format_.width,       format_.height,
                 format_.bit_count,   format_.has_palette ? &format_.palette : nullptr,
                 capture_ms};
    if (!convert_frame(raw, settings_, test_picture_, frame)) {
        set_error("capture frame size is out of bounds");
        return 0;
    }
    return 1;
}

void VFWAquire::apply_settings(const VideoInvestigationXfer& record) {
    apply_capture_settings(record, settings_);
}

} // namespace kavox
