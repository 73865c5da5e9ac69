#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavox {

// The older clients' picture-and-text dialogue on port 2002: records of ";"-terminated
// fields, each record ending in "<E>" on the control connection.
inline constexpr const char* kOldRecordEnd = "<E>";
inline constexpr int kOldMessagePort = 2002;
// The largest picture (or audio) either side takes or sends.
inline constexpr size_t kMaxOldPictureBytes = size_t{1} << 20;
// Older ids are numbers below 2^19.
inline constexpr uint32_t kOldIdLimit = uint32_t{1} << 19;
// The version tag an older client is known by.
inline constexpr const char* kOldClientTag = "kavox3";
// Fields kept from one record, the command included: the longest record ("MSB") has seven
// and the empty one after its last ";". The rest is dropped, so a record of nothing but
// ";" costs no memory per byte.
inline constexpr size_t kMaxOldFields = 8;

struct OldRecord {
    std::string command;
    // The fields after the command. "MDI" and "MDA" have two: the length text and the
    // bytes after the second ";" as they came (the declared length may say otherwise).
    std::vector<std::string> fields;

    // The field after the command at `index`; empty when absent.
    std::string field(size_t index) const;
};

// "MDI" and "MDA": records that carry bytes of a declared length.
bool carries_bytes(std::string_view command);
// Splits a record at every ";" (whatever follows the last one is a final field, possibly
// empty); "MDI" and "MDA" records are split only twice.
OldRecord split_old_record(std::string_view record);
// The declared length of an "MDI" or "MDA": decimal digits only, at most
// kMaxOldPictureBytes; absent otherwise.
std::optional<size_t> old_byte_length(std::string_view text);

// An older id as sent: decimal digits only, below 2^19.
std::optional<uint32_t> read_old_id(std::string_view text);
// The 10-byte user id an older id stands for.
std::string user_id_of_old(uint32_t old_id);
// The own older id, in decimal, from the own user id: its first four bytes little-endian,
// shifted right by 13, 19 bits.
std::string old_id_of(std::string_view user_id);

// A field as it may be sent: every ";" and every "<E>" removed, also those the removal
// itself would form.
std::string old_field(std::string_view text);

// The records this side sends, without the "<E>" the channel adds.
std::string old_sender_record(std::string_view own_old_id);
struct OldMessageCard {
    std::string old_id, name, email, location, text;
};
std::string old_message_record(const OldMessageCard& card);
std::string old_picture_record(std::string_view picture);

} // namespace kavox
