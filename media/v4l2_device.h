#pragma once

#include <string>
#include <vector>

#include "media/capture_device.h"

namespace kavox {

struct CaptureDeviceInfo {
    int index = 0; // n of /dev/videoN, 0 to 9
    std::string path;
    std::string description; // the driver's card name and bus
};

// Capture nodes among /dev/video0 ... /dev/video9.
std::vector<CaptureDeviceInfo> enumerate_capture_devices();

// A V4L2 camera through libv4l2, which converts whatever the camera sends to B, G, R.
class V4l2Device : public CaptureDevice {
public:
    static constexpr int kBuffers = 4;

    explicit V4l2Device(std::string path) : path_(std::move(path)) {}
    ~V4l2Device() override;
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    bool open(std::uint32_t interval_ms, std::string& error) override;
    CaptureFormat format() const override { return format_; }
    bool start_streaming(std::string& error) override;
    void stop_streaming() override;
    int next_frame(int timeout_ms, const FrameSink& sink, std::string& error) override;

private:
    struct Mapping {
        void* start = nullptr;
        std::size_t length = 0;
    };
    bool fail(const char* what, std::string& error);
    void release();

    std::string path_;
    int fd_ = -1;
    std::vector<Mapping> buffers_;
    CaptureFormat format_;
    int device_width_ = 0, device_height_ = 0;
    std::size_t bytes_per_line_ = 0;
    std::vector<std::uint8_t> staging_;
    bool streaming_ = false;
};

} // namespace kavox
