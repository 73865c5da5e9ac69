#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavox {

// One record of a recording file: a little-endian 32-bit payload length, the payload, the
// channel byte, the tube channel, then little-endian 32-bit user value, trailer and time.
struct MMBlock {
    std::string payload;
    // Kept when the payload itself is not read.
    long length = 0;
    int tube_channel = 0;
    uint8_t channel_byte = 0;
    uint32_t user_value = 0;
    uint32_t trailer = 0;
    // Core clock milliseconds when written; kMarkerTime for a header or segment record.
    int32_t time = 0;
    // Where the payload starts in the file.
    long position = 0;
};

inline constexpr long kRecordLengthBytes = 4;
inline constexpr long kRecordTailBytes = 14;
// Recorded frames are datagram-sized; a longer payload marks the file as damaged, so a
// file from someone else cannot make the player allocate at will.
inline constexpr long kMaxRecordPayload = 256L * 1024;
inline constexpr int32_t kMarkerTime = -1;
inline constexpr int kRecordWidth = 4;

// The payload of a header record names the file's flavour.
inline constexpr std::string_view kHeaderPlain = "quelm1";
inline constexpr std::string_view kHeaderTimeLine = "quelm2";
inline constexpr std::string_view kHeaderTimeLineCounted = "quelm3";

// Where a call puts its media on a tube, and so in a recording: pictures on tube channel 0
// with channel byte 0; sound on tube channel 3 with the coder number shifted into the
// channel byte (bit 0 marks a repeated buffer) and its sequence number as user value.
inline constexpr int kPictureTubeChannel = 0;
inline constexpr uint8_t kPictureChannelByte = 0;
inline constexpr int kSoundTubeChannel = 3;
inline constexpr int kSoundCoderShift = 3;
inline constexpr uint8_t kSoundRepeatBit = 1;

inline int sound_coder_of(uint8_t channel_byte) {
    return (channel_byte >> kSoundCoderShift) & 7;
}

// Tube channels a recording may carry; records on others are skipped on playback.
inline bool is_recorded_channel(int tube_channel) {
    return tube_channel == 0 || tube_channel == 2 || tube_channel == 3;
}

std::string encode_record(const MMBlock& block);

// A header (or segment) record with the given payload.
MMBlock header_record(std::string_view name);

enum class RecordRead { ok, skipped, end, damaged };

// Reads the record at the file position, checking its length against the bytes left
// before `file_length` and against kMaxRecordPayload. The payload is read only when asked;
// otherwise the file is positioned after it. A record on a channel that is never recorded
// answers `skipped` and is passed over.
RecordRead read_record(std::FILE* file, long file_length, MMBlock& out, bool with_payload);

// Reads `length` payload bytes at `position`; false on a short read.
bool read_payload(std::FILE* file, long position, long length, std::string& out);

} // namespace kavox
