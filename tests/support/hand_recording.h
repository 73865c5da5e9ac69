#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/vp8_coder.h"

namespace kavox::testing_support {

// Recordings written byte by byte, as the recording file lays them out: per record the
// payload length, the payload, the channel byte, the tube channel, the user value, the
// trailer and the time; every integer 32-bit little-endian.
inline void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::string record_bytes(const std::string& payload, uint8_t channel_byte,
                                uint8_t tube_channel, uint32_t user_value, int32_t time) {
    std::string out;
    put_le32(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    out += static_cast<char>(channel_byte);
    out += static_cast<char>(tube_channel);
    put_le32(out, user_value);
    put_le32(out, 0);
    put_le32(out, static_cast<uint32_t>(time));
    return out;
}

inline std::string header_record() {
    return record_bytes("quelm1", 0, 0, 0, -1);
}

// One 80 ms buffer of raw 8 kHz sound (coder 2: channel byte 2 x 8, plus 1 for a repeat) on
// tube channel 3, its sequence number as user value.
inline std::string raw_sound_record(const std::vector<int16_t>& samples, uint32_t sequence,
                                    bool repeat = false) {
    std::string payload;
    for (int16_t s : samples) {
        payload += static_cast<char>(static_cast<uint16_t>(s) & 0xff);
        payload += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    return record_bytes(payload, repeat ? 17 : 16, 3, sequence,
                        1000 + 80 * static_cast<int32_t>(sequence));
}

// A picture frame (channel byte 0) on tube channel 0.
inline std::string picture_record(const std::vector<uint8_t>& packet, int32_t time) {
    return record_bytes(std::string(packet.begin(), packet.end()), 0, 0, 0, time);
}

// `count` VP8 frames of a w x h grey pattern that moves, the first a key frame.
inline std::vector<std::vector<uint8_t>> vp8_frames(int count, int w, int h) {
    Vp8Coder coder;
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < count; ++t) {
        VideoFrame f;
        f.width = w;
        f.height = h;
        f.capture_ms = static_cast<uint32_t>(t * 100);
        f.y = ImagePlane(w, h, 1);
        f.cb = ImagePlane(w, h, 1);
        f.cr = ImagePlane(w, h, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                f.y.row(y)[x] = static_cast<uint8_t>(60 + (x + 2 * y + 5 * t) % 120);
                f.cb.row(y)[x] = 128;
                f.cr.row(y)[x] = 128;
            }
        frames.push_back(coder.code(f, t == 0));
    }
    return frames;
}

} // namespace kavox::testing_support
