/*
 * Keeps each log file under a size cap by renaming a full file to NAME.old and starting a fresh
 * one. rotate_log_if_full does this once, before a caller appends. open_rotating_log wraps a
 * RotatingFile in a glibc cookie stream. Its write callback checks the running size before each
 * write, and renames and reopens the file when the write would pass the cap. Its close callback
 * frees the state.
 */
#include "core/log_rotation.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace kavox {

namespace {

long file_size(const std::string& name) {
    struct stat st {};
    // A missing or unreadable file counts as empty, so it is never rotated.
    return ::stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The state behind a rotating stream: the file being appended to and its size.
struct RotatingFile {
    std::string name;
    long max_bytes;
    FILE* file;
    long size;
};

bool reopen(RotatingFile& r) {
    if (r.file)
        std::fclose(r.file);
    r.file = std::fopen(r.name.c_str(), "a");
    // Append mode keeps what is already there, so the size starts from what is on disk.
    r.size = r.file ? file_size(r.name) : 0;
    return r.file != nullptr;
}

ssize_t rotating_write(void* cookie, const char* bytes, size_t n) {
    auto& r = *static_cast<RotatingFile*>(cookie);
    // An empty file takes any write, so a write larger than max_bytes goes through instead of
    // rotating again.
    if (r.size > 0 && r.size + static_cast<long>(n) > r.max_bytes) {
        std::fclose(r.file);
        r.file = nullptr;
        std::rename(r.name.c_str(), (r.name + ".old").c_str());
        if (!reopen(r))
            return -1;
    }
    size_t written = std::fwrite(bytes, 1, n, r.file);
    std::fflush(r.file);
    r.size += static_cast<long>(written);
    return written == 0 && n > 0 ? -1 : static_cast<ssize_t>(written);
}

int rotating_close(void* cookie) {
    std::unique_ptr<RotatingFile> r(static_cast<RotatingFile*>(cookie));
    return r->file ? std::fclose(r->file) : 0;
}

} // namespace

void rotate_log_if_full(const std::string& name, long incoming, long max_bytes) {
    long size = file_size(name);
    if (size > 0 && size + incoming > max_bytes)
        std::rename(name.c_str(), (name + ".old").c_str());
}

FILE* open_rotating_log(const std::string& name, bool truncate, long max_bytes) {
    auto r = std::make_unique<RotatingFile>(RotatingFile{name, max_bytes, nullptr, 0});
    if (truncate) {
        FILE* emptied = std::fopen(name.c_str(), "w");
        if (!emptied)
            return nullptr;
        std::fclose(emptied);
    }
    if (!reopen(*r))
        return nullptr;
    cookie_io_functions_t io{nullptr, rotating_write, nullptr, rotating_close};
    FILE* stream = fopencookie(r.get(), "a", io);
    if (!stream) {
        std::fclose(r->file);
        return nullptr;
    }
    // From here the stream owns the state, and rotating_close frees it.
    r.release();
    // Line by line, so a rotation falls between lines.
    setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

} // namespace kavox
