/*
 * Manages process-wide media state held in a named service slot: the test picture with a generated
 * fallback, the capture devices found, and the single video source. start_video_input builds a
 * source from the settings, either raw files or a capture device, and keeps it only if it starts.
 * stop_video_input and MediaState::reset drop it.
 */
#include "media/video_input.h"

#include <algorithm>
#include <cctype>

#include "core/kt_log.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "media/capture_source.h"
#include "media/picture_reader.h"
#include "media/raw_file_source.h"
#include "values/settings.h"

namespace kavox {

void MediaState::reset() {
    // The source goes first, before test_picture, whose address a capture source is given.
    video_source.reset();
    video_error.clear();
    capture_devices.clear();
    test_picture = ImagePlane{};
    tables.clear();
}

MediaState& media_state() {
    return ServiceSlot<MediaState>::get("media state");
}

ImagePlane fallback_test_picture() {
    // A soft diagonal ramp with a bright disc, so a shown fallback is recognisable.
    ImagePlane p(kFallbackTestWidth, kFallbackTestHeight, 1);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // A disc of radius 18 at the centre is 220. Elsewhere the value is 40 + x + y, at most
            // 40 + 79 + 59 = 178 for 80x60, so the byte cannot overflow.
            int dx = x - p.width / 2, dy = y - p.height / 2;
            bool disc = dx * dx + dy * dy < 18 * 18;
            p.row(y)[x] = static_cast<std::uint8_t>(disc ? 220 : 40 + (x + y));
        }
    }
    return p;
}

bool load_test_picture(const std::string& file_name) {
    ImagePlane picture;
    std::string error;
    MediaState& state = media_state();
    if (read_picture_file(file_name, PictureLimits{1}, picture, error)) {
        state.test_picture = std::move(picture);
        return true;
    }
    core_log().write("test picture: ", error.c_str(), "\n");
    // On failure the fallback replaces any test picture loaded before.
    state.test_picture = fallback_test_picture();
    return false;
}

int enumerate_video_devices() {
    MediaState& state = media_state();
    state.capture_devices = enumerate_capture_devices();
    return static_cast<int>(state.capture_devices.size());
}

bool raise_frame_rate_for_usb(const std::vector<CaptureDeviceInfo>& devices, RatesXfer& rates) {
    constexpr double kUsbFrameRate = 12;
    bool usb = std::any_of(devices.begin(), devices.end(), [](const CaptureDeviceInfo& d) {
        std::string text = d.description;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text.find("usb") != std::string::npos || text.find("logitech") != std::string::npos;
    });
    // A rate with no value counts as 0 and is raised; a rate already at or above 12 is left alone.
    if (!usb || rates.max_frame_rate_value().value_or(0) >= kUsbFrameRate)
        return false;
    return rates.set_key("max frame rate", "12").ok;
}

namespace {

std::unique_ptr<VidAquire> make_source(std::string& error) {
    Settings& s = settings();
    MediaState& state = media_state();
    switch (s.video_input.selection()) {
    case VideoSource::RawFiles:
        return std::make_unique<FileAcquire>(s.raw_files);
    case VideoSource::NoVideo:
        error = "video is turned off";
        return nullptr;
    default:
        break;
    }
    if (state.capture_devices.empty()) {
        error = "no video capture device found";
        return nullptr;
    }
    // The first device is the default; if several carry the chosen index, the last one wins.
    const CaptureDeviceInfo* chosen = &state.capture_devices.front();
    for (const CaptureDeviceInfo& d : state.capture_devices)
        if (d.index == s.video_input.device_index)
            chosen = &d;
    return std::make_unique<VFWAquire>(std::make_unique<V4l2Device>(chosen->path),
                                       &state.test_picture);
}

} // namespace

int start_video_input(bool from_ui) {
    MediaState& state = media_state();
    // An existing source makes this a no-op that reports success.
    if (state.video_source)
        return 1;
    std::string error;
    std::unique_ptr<VidAquire> source = make_source(error);
    if (source && source->start()) {
        state.video_source = std::move(source);
        state.video_error.clear();
        return 1;
    }
    // A source that exists but fails to start supplies its own error text, and is destroyed on
    // return.
    if (source)
        error = source->error_text();
    state.video_error = error;
    core_log().write("video input: ", error.c_str(), "\n");
    if (from_ui) {
        bool files = settings().video_input.selection() == VideoSource::RawFiles;
        user_message(files ? "Raw file startup failure: " + error : error);
    }
    return 0;
}

void stop_video_input() {
    media_state().video_source.reset();
}

} // namespace kavox
