/*
 * Captures video from a Linux device through libv4l2 with memory-mapped buffers, delivering each
 * frame as B, G, R rows bottom row first. The call order is `open`, `start_streaming`, then
 * repeated `next_frame`, then `stop_streaming`; any failure in `open` or `start_streaming`
 * releases the mappings and the descriptor. `next_frame` takes one filled buffer from the driver,
 * copies the cropped rows into `staging_` in reverse row order, passes that to the sink and gives
 * the buffer back. `enumerate_capture_devices` probes device nodes separately with plain system
 * calls.
 */
#include "media/v4l2_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "core/unique_fd.h"
#include "media/video_frame.h"

namespace kavox {

namespace {

constexpr int kMaxDevices = 10;

// Repeats a call cut short by a signal; any other failure comes back as -1 with `errno` set.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Driver text fields need not be NUL-terminated, so the length is bounded by the field size.
std::string text_of(const __u8* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), size));
}

} // namespace

std::vector<CaptureDeviceInfo> enumerate_capture_devices() {
    std::vector<CaptureDeviceInfo> found;
    for (int i = 0; i < kMaxDevices; ++i) {
        std::string path = "/dev/video" + std::to_string(i);
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid())
            continue;
        v4l2_capability cap{};
        if (ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0)
            continue;
        // When the driver reports per-node capabilities they describe this node rather than the
        // whole device.
        __u32 caps = cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities;
        // Both capture and streaming are needed, because capture uses mapped streaming buffers.
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
            continue;
        found.push_back({i, path,
                         text_of(cap.card, sizeof cap.card) + " (" +
                             text_of(cap.bus_info, sizeof cap.bus_info) + ")"});
    }
    return found;
}

V4l2Device::~V4l2Device() {
    stop_streaming();
    release();
}

// The message reads `errno` before `release`, whose calls could change it; returning false lets
// callers write `return fail(...)`.
bool V4l2Device::fail(const char* what, std::string& error) {
    error = std::string(what) + " " + path_ + ": " + std::strerror(errno);
    release();
    return false;
}

// Can run more than once: afterwards `buffers_` is empty and `fd_` is -1.
void V4l2Device::release() {
    for (const Mapping& m : buffers_)
        v4l2_munmap(m.start, m.length);
    buffers_.clear();
    if (fd_ >= 0)
        v4l2_close(fd_);
    fd_ = -1;
}

bool V4l2Device::open(std::uint32_t interval_ms, std::string& error) {
    // Reopening first drops any earlier mappings and descriptor.
    release();
    fd_ = v4l2_open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return fail("can't open video device", error);

    // Ask for the largest size the coder takes; libv4l2 converts to B, G, R.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = kMaxSourceWidth;
    fmt.fmt.pix.height = kMaxSourceHeight;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0)
        return fail("can't set video format on", error);
    // The driver may change the requested format or size, so the values it wrote back are checked.
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || fmt.fmt.pix.width == 0 ||
        fmt.fmt.pix.height == 0) {
        errno = EINVAL;
        return fail("no RGB frames from", error);
    }
    device_width_ = static_cast<int>(fmt.fmt.pix.width);
    device_height_ = static_cast<int>(fmt.fmt.pix.height);
    // A driver may report no or a padded row stride; at least 3 bytes per pixel are assumed, e.g.
    // 640 wide with stride 0 gives 1920.
    bytes_per_line_ = std::max<std::size_t>(fmt.fmt.pix.bytesperline, 3u * fmt.fmt.pix.width);
    // A camera that only offers larger sizes is cropped to its top left part.
    format_ = CaptureFormat{};
    format_.width = std::min(device_width_, kMaxSourceWidth);
    format_.height = std::min(device_height_, kMaxSourceHeight);
    format_.bit_count = 24;

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is asked for as `interval_ms`/1000 s per frame, e.g. 100 ms for 10 frames a
    // second.
    parm.parm.capture.timeperframe.numerator = interval_ms;
    parm.parm.capture.timeperframe.denominator = 1000;
    xioctl(fd_, VIDIOC_S_PARM, &parm); // a camera without frame-rate control keeps its own

    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant fewer buffers than `kBuffers`; none at all is a failure.
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
        return fail("no capture buffers on", error);
    for (__u32 i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0)
            return fail("can't query capture buffer on", error);
        void* start =
            v4l2_mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (start == MAP_FAILED)
            return fail("can't map capture buffer of", error);
        buffers_.push_back({start, buf.length});
    }
    // Holds one cropped frame at 3 bytes per pixel; every delivered frame overwrites it.
    staging_.resize(3u * static_cast<std::size_t>(format_.width) * format_.height);
    return true;
}

bool V4l2Device::start_streaming(std::string& error) {
    if (fd_ < 0) {
        error = "video device is not open";
        return false;
    }
    // Every mapped buffer is handed to the driver before streaming starts so it has somewhere to
    // write.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<__u32>(i);
        if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0)
            return fail("can't queue capture buffer on", error);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
        return fail("can't start streaming on", error);
    streaming_ = true;
    return true;
}

void V4l2Device::stop_streaming() {
    if (!streaming_ || fd_ < 0)
        return;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type); // also returns every buffer to us
    streaming_ = false;
}

// Returns 1 when a frame went to the sink, 0 when none is ready now (timeout, signal, no buffer
// filled, or a buffer too short), and -1 with `error` set when the device fails.
int V4l2Device::next_frame(int timeout_ms, const FrameSink& sink, std::string& error) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR)
        return 0;
    if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))) {
        error = "video device " + path_ + " failed";
        return -1;
    }
    if (ready == 0)
        return 0;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
        if (errno == EAGAIN)
            return 0;
        error = "can't take a frame from " + path_ + ": " + std::strerror(errno);
        return -1;
    }
    std::size_t row_bytes = 3u * static_cast<std::size_t>(format_.width);
    // The last row needs only its pixels, not a full stride: 160x120 with stride 512 needs
    // 512*119+480 = 61408 bytes.
    std::size_t need = bytes_per_line_ * (static_cast<std::size_t>(format_.height) - 1) + row_bytes;
    int delivered = 0;
    if (buf.index < buffers_.size() && buf.bytesused >= need &&
        buffers_[buf.index].length >= need) {
        // Cameras send the top row first; the converter reads the bottom row first.
        const auto* src = static_cast<const std::uint8_t*>(buffers_[buf.index].start);
        for (int y = 0; y < format_.height; ++y)
            std::memcpy(staging_.data() + row_bytes * (format_.height - 1 - y),
                        src + bytes_per_line_ * y, row_bytes);
        sink(staging_.data(), staging_.size());
        delivered = 1;
    }
    // The buffer is given back even when it was skipped; otherwise the driver runs out of buffers
    // and capture stops.
    if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) {
        error = "can't return a frame buffer to " + path_ + ": " + std::strerror(errno);
        return -1;
    }
    return delivered;
}

} // namespace kavox
