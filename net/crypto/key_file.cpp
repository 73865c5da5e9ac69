/*
 * Reads and writes key material as hex text files. Reading accepts only a regular file of at most
 * kMaxKeyFileBytes and decodes it with decode_hex_text. Writing formats the bytes with hex_lines
 * into a synced temporary file, renames it over the target, then syncs the directory so the rename
 * itself persists.
 */
#include "net/crypto/key_file.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd_io.h"
#include "core/hex_digit.h"
#include "core/unique_fd.h"

namespace kavox {

namespace {

constexpr size_t kDigitsPerLine = 64;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string hex_lines(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2 + bytes.size() / (kDigitsPerLine / 2) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
        // A newline follows every 32 bytes and the last byte: 40 bytes give one 64-digit line and
        // one 16-digit line, and no bytes give empty text.
        if ((i + 1) % (kDigitsPerLine / 2) == 0 || i + 1 == bytes.size())
            text += '\n';
    }
    return text;
}

void sync_directory_of(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(name).parent_path();
    // A bare file name has an empty parent path, so the current directory is synced instead.
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

} // namespace

std::optional<std::string> decode_hex_text(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // high holds a first digit waiting for its pair, or -1 when none is waiting. White space may
    // even fall between the two digits, so "4 1" decodes to the byte 0x41.
    int high = -1;
    for (char c : text) {
        if (is_space(c))
            continue;
        int value = hex_digit_value(c);
        if (value < 0)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> read_hex_file(const std::string& name) {
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxKeyFileBytes)
        return std::nullopt;
    std::string text(static_cast<size_t>(info.st_size), '\0');
    if (!read_exactly(fd.get(), text.data(), text.size()))
        return std::nullopt;
    return decode_hex_text(text);
}

bool write_hex_file(const std::string& name, std::string_view bytes, mode_t mode) {
    // The temporary file sits beside the target, so the rename stays within one file system.
    std::string temp = name + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.valid())
        return false;
    std::string text = hex_lines(bytes);
    bool written = ::fchmod(fd.get(), mode) == 0 &&
                   write_exactly(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0;
    // The descriptor is closed before the rename. Any failed step removes the temporary file and
    // leaves the old key file as it was.
    fd.reset();
    if (written && std::rename(temp.c_str(), name.c_str()) == 0) {
        sync_directory_of(name);
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

} // namespace kavox
