/*
 * Writes and reads the records of a recording file. encode_record lays one MMBlock out in the
 * record format, and header_record builds the marker record that names the file's flavour.
 * read_record walks the file one record at a time and checks each stored length against the bytes
 * left before trusting it. It notes where each payload starts, so read_payload can seek back and
 * fetch a payload later; a caller can therefore scan only the headers first and load payloads when
 * it needs them.
 */
#include "net/recording_format.h"

namespace kavox {

namespace {

// Appends the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Takes unsigned bytes so that a byte of 0x80 or more does not sign-extend into the higher bits.
uint32_t get_le32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

std::string encode_record(const MMBlock& block) {
    std::string out;
    // The reserved size is the payload plus the 4-byte length plus the 14-byte tail (two single
    // bytes and three 32-bit words).
    out.reserve(block.payload.size() + kRecordLengthBytes + kRecordTailBytes);
    put_le32(out, static_cast<uint32_t>(block.payload.size()));
    out.append(block.payload);
    out.push_back(static_cast<char>(block.channel_byte));
    out.push_back(static_cast<char>(block.tube_channel));
    put_le32(out, block.user_value);
    put_le32(out, block.trailer);
    // The signed time is written as its 32-bit pattern, so kMarkerTime (-1) is stored as
    // 0xFFFFFFFF and read_record casts it back to -1.
    put_le32(out, static_cast<uint32_t>(block.time));
    return out;
}

MMBlock header_record(std::string_view name) {
    MMBlock block;
    block.payload.assign(name);
    block.length = static_cast<long>(name.size());
    block.time = kMarkerTime;
    return block;
}

RecordRead read_record(std::FILE* file, long file_length, MMBlock& out, bool with_payload) {
    long start = std::ftell(file);
    if (start < 0)
        return RecordRead::damaged;
    // A start at or past the given length is the normal end of the file, not damage.
    if (start >= file_length)
        return RecordRead::end;
    unsigned char head[kRecordLengthBytes];
    // Fewer than 18 bytes left means the file is cut short; this is caught before any read.
    if (file_length - start < kRecordLengthBytes + kRecordTailBytes ||
        std::fread(head, 1, sizeof head, file) != sizeof head)
        return RecordRead::damaged;
    uint32_t length = get_le32(head);
    // Example: with file_length 100 and start 0, the payload may use 100-4-14 = 82 bytes, so a
    // stored length of 83 is reported as damaged.
    long left = file_length - start - kRecordLengthBytes - kRecordTailBytes;
    if (length > static_cast<uint32_t>(kMaxRecordPayload) || static_cast<long>(length) > left)
        return RecordRead::damaged;
    // Points just past the length word, which is the offset read_payload later seeks to.
    out.position = start + kRecordLengthBytes;
    out.length = static_cast<long>(length);
    out.payload.clear();
    if (with_payload) {
        out.payload.resize(length);
        if (length && std::fread(out.payload.data(), 1, length, file) != length)
            return RecordRead::damaged;
    } else if (std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) {
        return RecordRead::damaged;
    }
    unsigned char tail[kRecordTailBytes];
    if (std::fread(tail, 1, sizeof tail, file) != sizeof tail)
        return RecordRead::damaged;
    out.channel_byte = tail[0];
    out.tube_channel = tail[1];
    out.user_value = get_le32(tail + 2);
    out.trailer = get_le32(tail + 6);
    out.time = static_cast<int32_t>(get_le32(tail + 10));
    // A record on an unrecorded channel is still read to its end, so the next call starts at the
    // following record.
    return is_recorded_channel(out.tube_channel) ? RecordRead::ok : RecordRead::skipped;
}

bool read_payload(std::FILE* file, long position, long length, std::string& out) {
    if (length < 0 || length > kMaxRecordPayload || std::fseek(file, position, SEEK_SET) != 0)
        return false;
    out.resize(static_cast<size_t>(length));
    return length == 0 || std::fread(out.data(), 1, static_cast<size_t>(length), file) ==
                              static_cast<size_t>(length);
}

} // namespace kavox
