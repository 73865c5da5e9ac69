#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/image_plane.h"
#include "media/quant_tables.h"
#include "media/v4l2_device.h"
#include "media/vid_aquire.h"

namespace kavox {

class RatesXfer;

// Process-wide media state: the quantisation tables and policies, the test picture, the
// capture devices found at start-up and the one video source.
class MediaState {
public:
    QuantTables tables;
    ImagePlane test_picture; // grey, bottom row first
    std::vector<CaptureDeviceInfo> capture_devices;
    std::unique_ptr<VidAquire> video_source;
    std::string video_error; // why the last start of video input failed

    // Everything back to the state before start-up (stops the source).
    void reset();
};

MediaState& media_state();

inline constexpr int kFallbackTestWidth = 80;
inline constexpr int kFallbackTestHeight = 60;

// Reads the test picture into media_state(); a missing or bad file gives an 80x60 picture.
// True when the file was read.
bool load_test_picture(const std::string& file_name = "chimp.pgm");
ImagePlane fallback_test_picture();

// Finds the capture devices (kept in media_state()); answers how many there are.
int enumerate_video_devices();

// Cameras on USB are allowed 12 frames a second: raises "max frame rate" below 12 to 12 and
// saves it when a description contains "usb" or "logitech" (any case). True when raised.
bool raise_frame_rate_for_usb(const std::vector<CaptureDeviceInfo>& devices, RatesXfer& rates);

// Starts the source chosen in the video input settings once; 1 when a source exists
// afterwards, else 0 with media_state().video_error set (and shown when `from_ui`).
int start_video_input(bool from_ui);
void stop_video_input();

} // namespace kavox
