#pragma once

#include <string>

#include "media/video_frame.h"

namespace kavox {

// A source of local pictures: a capture device or a set of picture files.
class VidAquire {
public:
    static constexpr std::size_t kMaxErrorText = 255;

    virtual ~VidAquire() = default;

    // Drops a frame waiting to be fetched.
    virtual void flush() = 0;
    // 1 when the source runs afterwards, else 0 with error_text() saying why.
    virtual int start() = 0;
    virtual void stop() = 0;
    // 1 when get_frame() has a picture to hand out.
    virtual int has_frame() = 0;
    // 1 with the next picture in `frame`, 0 with error_text() set.
    virtual int get_frame(VideoFrame& frame) = 0;
    // 0 for picture files, 1 for capture devices.
    virtual int is_live_device() const = 0;

    const std::string& error_text() const { return error_; }

protected:
    void set_error(const std::string& text) { error_ = text.substr(0, kMaxErrorText); }

private:
    std::string error_;
};

} // namespace kavox
