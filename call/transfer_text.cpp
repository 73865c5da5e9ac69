/*
 * Reads file requests from peers, decides under which local name an offered file may be saved, and
 * builds the texts shown for a transfer's progress and its sender. An offer counts as an
 * attachment only under one verb, and an attachment must match an exact 24-character pattern; any
 * other file is cut down to its last path component. The progress texts scale byte counts to
 * bytes, K or M with integer or two-decimal figures.
 */
#include "call/transfer_text.h"

#include <cinttypes>
#include <cstdio>

namespace kavox {

namespace {

constexpr size_t kAttachmentHexDigits = 20;
// The 20 hexadecimal digits plus a four-character ending such as ".jpg".
constexpr size_t kAttachmentNameLength = 24;
// sender_text shows the first 8 of a 10-byte id, which is 16 hexadecimal digits.
constexpr size_t kSenderIdBytes = 8;
constexpr size_t kUidBytes = 10;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Each byte becomes two lower-case digits, high half first: the byte 0x3f gives "3f".
std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

} // namespace

// Element 0 must be one of three verbs and element 1 a list holding the name and the size; when
// the checked accessors find nothing at any of these places, the request is absent.
std::optional<TransferRequest> read_transfer_request(const vc& request) {
    std::optional<vc> word = checked_elem(request, 0);
    std::optional<vc> inner = checked_elem(request, 1);
    auto text = word ? checked_bytes(*word) : std::nullopt;
    if (!text || !inner || (*text != "zfile" && *text != "file" && *text != "sfile"))
        return std::nullopt;
    std::optional<vc> name = checked_elem(*inner, 0);
    std::optional<vc> size = checked_elem(*inner, 1);
    auto name_text = name ? checked_bytes(*name) : std::nullopt;
    auto bytes = size ? checked_int(*size) : std::nullopt;
    if (!name_text || !bytes)
        return std::nullopt;
    // Only "zfile" marks an attachment; the size is passed on without a range check here.
    return TransferRequest{*text == "zfile", std::string(*name_text), *bytes};
}

// "0123456789abcdef0123.jpg" passes; an upper-case digit, a 23-character name or ".JPG" all fail.
bool is_attachment_name(std::string_view name) {
    if (name.size() != kAttachmentNameLength)
        return false;
    for (size_t i = 0; i < kAttachmentHexDigits; ++i)
        if (!is_lower_hex(name[i]))
            return false;
    std::string_view ending = name.substr(kAttachmentHexDigits);
    return ending == ".qlm" || ending == ".jpg";
}

bool is_attachment_name(const vc& name) {
    auto bytes = checked_bytes(name);
    return bytes && is_attachment_name(*bytes);
}

std::string strip_directory(std::string_view name) {
    // Both separators count on every platform: "a\\b/c.txt" gives "c.txt", and "dir/" gives "".
    size_t cut = name.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::optional<std::string> plain_file_name(std::string_view offered) {
    std::string name = strip_directory(offered);
    // An empty result comes from a name that ends in a separator; an embedded NUL is refused
    // because C file calls would stop reading the name at it.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

std::optional<std::string> offered_file_name(bool attachment, std::string_view name) {
    if (!attachment)
        return plain_file_name(name);
    // An attachment name is kept whole rather than stripped; one with a directory part cannot
    // match the 24-character pattern.
    return is_attachment_name(name) ? std::optional<std::string>(name) : std::nullopt;
}

std::string progress_start_text(std::string_view operation, std::string_view name, int64_t total) {
    // 1023 is shown as "(1023 bytes)" with a space for the unit; 12800 becomes 12800/1024 = 12,
    // truncated, giving "(12Kbytes)".
    int64_t shown = total > 1023 ? total / 1024 : total;
    const char* unit = total > 1023 ? "K" : " ";
    char size[64];
    std::snprintf(size, sizeof size, "(%" PRId64 "%sbytes)", shown, unit);
    return std::string(operation) + " " + strip_directory(name) + " " + size;
}

std::string progress_text(int64_t done, int64_t rate_bps) {
    // Bits per second times 0.001 gives kilobits: 3400 shows as "3.4 Kbps".
    double kbps = static_cast<double>(rate_bps) * 0.001;
    char text[96];
    // 1023 shows as "1023 bytes", 1048575 as "1023K", and 1048576 as "1.00M".
    if (done <= 1023)
        std::snprintf(text, sizeof text, "Xfer: %" PRId64 " bytes (%.1f Kbps)", done, kbps);
    else if (done <= 1048575)
        std::snprintf(text, sizeof text, "Xfer: %" PRId64 "K (%.1f Kbps)", done / 1024, kbps);
    else
        std::snprintf(text, sizeof text, "Xfer: %4.2fM (%.1f Kbps)",
                      static_cast<double>(done) / 1048576.0, kbps);
    return text;
}

int64_t progress_percent(int64_t done, int64_t total) {
    // With a total of 0, done 0 gives 0 and done 5 gives 500.
    return done * 100 / (total == 0 ? 1 : total);
}

std::string sender_text(const std::optional<std::string>& username, const std::optional<vc>& uid) {
    std::string id_bytes = "0000000000";
    std::optional<std::string_view> bytes = uid ? checked_bytes(*uid) : std::nullopt;
    std::string shown;
    // The id counts as text only when it is exactly 20 lower-case hexadecimal characters; its
    // first 16 are then shown as they are.
    bool text_form = bytes && bytes->size() == 2 * kUidBytes;
    for (size_t i = 0; text_form && i < bytes->size(); ++i)
        text_form = is_lower_hex((*bytes)[i]);
    if (text_form) {
        // The id's own text form is already two hexadecimal digits per byte.
        shown = std::string(bytes->substr(0, 2 * kSenderIdBytes));
    } else {
        // A raw 10-byte id is hex-encoded from its first 8 bytes; any other id, or none, falls
        // back to the default id_bytes encoded the same way. An absent user name shows as "?".
        if (bytes && bytes->size() == kUidBytes)
            id_bytes = std::string(*bytes);
        shown = hex_of(std::string_view(id_bytes).substr(0, kSenderIdBytes));
    }
    return username.value_or("?") + "(#" + shown + ")";
}

} // namespace kavox
