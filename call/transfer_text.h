#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/vc.h"

namespace kavox {

// Offers larger than this are refused before anything is written; a recorded message or a
// picture is far smaller, and the wire's 32-bit size could not say more anyway.
inline constexpr int64_t kMaxTransferBytes = 1LL << 30;
// One file block this side sends.
inline constexpr size_t kTransferBlockBytes = 2048;
// The longest block taken from a peer: other senders (an update server) may use larger
// blocks than ours, but a length prefix past this is refused before anything is buffered.
inline constexpr long kMaxTransferBlockIn = 64L * 1024;

// A file request or offer as a peer sends it.
struct TransferRequest {
    bool attachment = false; // "zfile"; "file" and "sfile" offer plain files
    std::string name;
    int64_t size = 0;
};
// ["zfile" | "file" | "sfile", [name, size]]; absent for anything else.
std::optional<TransferRequest> read_transfer_request(const vc& request);

// An attachment name: 20 lower-case hexadecimal digits, then ".qlm" or ".jpg".
bool is_attachment_name(std::string_view name);
bool is_attachment_name(const vc& name);

// Everything up to and including the last "\" or "/" removed.
std::string strip_directory(std::string_view name);
// The name a plain-file offer may be saved under: its directory parts stripped; absent for
// "", "." and "..".
std::optional<std::string> plain_file_name(std::string_view offered);

// The name an offered file may be saved under: an attachment name as it is, a plain file's
// name without its directory parts; absent when the offer must be dropped.
std::optional<std::string> offered_file_name(bool attachment, std::string_view name);

// "Receive NAME (12Kbytes)": the text that opens a transfer's progress display.
std::string progress_start_text(std::string_view operation, std::string_view name, int64_t total);
// "Xfer: 12K (3.4 Kbps)" for `done` bytes at `rate_bps` bits per second.
std::string progress_text(int64_t done, int64_t rate_bps);
// Percentage done; a total of 0 counts as 1.
int64_t progress_percent(int64_t done, int64_t total);

// "NAME(#0123abcd...)": who offers an attachment, from the peer's name and id.
std::string sender_text(const std::optional<std::string>& username, const std::optional<vc>& uid);

} // namespace kavox
