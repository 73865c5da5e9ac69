#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "media/frame_converter.h"

namespace kavox {

struct CaptureFormat {
    int width = 0;
    int height = 0;
    int bit_count = 24;
    bool has_palette = false;
    Palette palette{};
};

// A camera as the capture thread drives it. Frames come out in the layout the converter
// reads: 24-bit pixels B, G, R with the bottom row first, at most 640x480.
class CaptureDevice {
public:
    using FrameSink = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    virtual ~CaptureDevice() = default;

    // Opens and configures the device for one frame every `interval_ms`.
    virtual bool open(std::uint32_t interval_ms, std::string& error) = 0;
    virtual CaptureFormat format() const = 0;
    virtual bool start_streaming(std::string& error) = 0;
    virtual void stop_streaming() = 0;
    // Capture thread: waits at most `timeout_ms` for a frame and hands it to `sink`.
    // 1 a frame, 0 none yet, -1 the device failed (`error` says how).
    virtual int next_frame(int timeout_ms, const FrameSink& sink, std::string& error) = 0;
};

} // namespace kavox
