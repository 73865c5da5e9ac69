/*
 * Parses and builds the records of the older clients' dialogue. Incoming strings are split into a
 * command and fields, and their numbers are read within strict limits. Outgoing records are
 * assembled from fields with their separators removed. The id helpers map between 19-bit older ids
 * and 10-byte user ids.
 */
#include "messages/old_client_records.h"

namespace kavox {

namespace {

bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits only and at most `limit`; leading zeros are fine, their count is not.
std::optional<uint64_t> read_decimal(std::string_view text, uint64_t limit) {
    if (!all_digits(text))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so the value never grows past the limit and cannot overflow:
        // "0007" reads as 7, while a long run of nines stops as soon as it passes the limit.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::string OldRecord::field(size_t index) const {
    return index < fields.size() ? fields[index] : std::string();
}

bool carries_bytes(std::string_view command) {
    return command == "MDI" || command == "MDA";
}

OldRecord split_old_record(std::string_view record) {
    OldRecord out;
    size_t cut = record.find(';');
    out.command = std::string(record.substr(0, cut));
    if (cut == std::string_view::npos)
        return out;
    std::string_view rest = record.substr(cut + 1);
    // Decided by the first three characters. The bytes keep every ";" after the second one, so a
    // picture holding ";" arrives whole.
    if (carries_bytes(record.substr(0, 3))) {
        size_t second = rest.find(';');
        out.fields.emplace_back(rest.substr(0, second));
        out.fields.emplace_back(second == std::string_view::npos ? std::string_view()
                                                                 : rest.substr(second + 1));
        return out;
    }
    for (;;) {
        size_t next = rest.find(';');
        // At most seven fields are stored; any further ";" is still walked but adds nothing.
        if (out.fields.size() + 1 < kMaxOldFields)
            out.fields.emplace_back(rest.substr(0, next));
        if (next == std::string_view::npos)
            return out;
        rest = rest.substr(next + 1);
    }
}

std::optional<size_t> old_byte_length(std::string_view text) {
    auto n = read_decimal(text, kMaxOldPictureBytes);
    return n ? std::optional<size_t>(static_cast<size_t>(*n)) : std::nullopt;
}

std::optional<uint32_t> read_old_id(std::string_view text) {
    auto n = read_decimal(text, kOldIdLimit - 1);
    return n ? std::optional<uint32_t>(static_cast<uint32_t>(*n)) : std::nullopt;
}

std::string user_id_of_old(uint32_t v) {
    std::string id(10, '\0');
    // The id's 19 bits fill the first three bytes, top bits first, with the low three bits at the
    // top of the third byte; the other seven bytes stay zero. For 2049 the bytes are 1, 0 and 32.
    id[0] = static_cast<char>((v >> 11) & 255);
    id[1] = static_cast<char>((v >> 3) & 255);
    id[2] = static_cast<char>((v << 5) & 255);
    return id;
}

std::string old_id_of(std::string_view user_id) {
    uint32_t word = 0;
    // A user id shorter than four bytes leaves the missing high bytes of the word zero.
    for (size_t i = 0; i < 4 && i < user_id.size(); ++i)
        word |= static_cast<uint32_t>(static_cast<unsigned char>(user_id[i])) << (8 * i);
    return std::to_string((word >> 13) & (kOldIdLimit - 1));
}

std::string old_field(std::string_view text) {
    std::string_view end(kOldRecordEnd);
    std::string out;
    out.reserve(text.size());
    // For "<<E>E>", the first "<E>" is dropped and leaves "<"; the following "E>" then forms and
    // drops a second one, leaving an empty field.
    for (char c : text) {
        if (c == ';')
            continue;
        out.push_back(c);
        // Checked after every character, so a "<E>" that a removal closes up is caught too.
        if (out.ends_with(end))
            out.resize(out.size() - end.size());
    }
    return out;
}

std::string old_sender_record(std::string_view own_old_id) {
    return "MSR;" + old_field(own_old_id) + ";";
}

std::string old_message_record(const OldMessageCard& card) {
    std::string out = "MSB;";
    for (const std::string* f : {&card.old_id, &card.name, &card.email, &card.location})
        out += old_field(*f) + ";";
    // A fixed fifth field; the receiving side reads the text from the field after it.
    out += "00:00:00;";
    out += old_field(card.text) + ";";
    return out;
}

std::string old_picture_record(std::string_view picture) {
    std::string out = "MDI;" + std::to_string(picture.size()) + ";";
    // The bytes go in unchanged. The declared length before them lets the receiver rejoin a
    // picture that holds ";" or "<E>".
    out.append(picture);
    out += ";";
    return out;
}

} // namespace kavox
