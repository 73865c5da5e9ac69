#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace kavox {

// Folder of files still being received (relative to the working directory).
inline constexpr const char* kInProgressDir = "inprogress";

// A file being received: written to a temporary file created exclusively in "inprogress"
// and put in place under its name only when whole. A name that exists is never replaced;
// a file not committed is deleted with this object.
class IncomingFile {
public:
    // `size`: the bytes offered. Null when something other than a regular file of that size
    // holds `name`, or no temporary file could be created.
    static std::unique_ptr<IncomingFile> create(const std::string& name, int64_t size);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool write(std::string_view bytes);
    enum class Commit { done, exists, failed };
    // Closes the file and links it in under its name, never over another file. A file there
    // with the same bytes counts as done: a sender that never heard the end of an earlier
    // transfer sends the file again, and must not be refused for ever.
    Commit commit();
    const std::string& temp_path() const { return temp_; }

private:
    IncomingFile(UniqueFd fd, std::string temp, std::string name);

    UniqueFd fd_;
    std::string temp_;
    std::string name_;
    bool committed_ = false;
};

// A file being sent, read block by block.
class OutgoingFile {
public:
    // Null when it cannot be opened for reading or is not a regular file.
    static std::unique_ptr<OutgoingFile> open(const std::string& path);
    // Up to `max` bytes; empty at the end of the file; absent on a read error.
    std::optional<std::string> read(size_t max);
    int64_t size() const { return size_; }

private:
    OutgoingFile(UniqueFd fd, int64_t size) : fd_(std::move(fd)), size_(size) {}

    UniqueFd fd_;
    int64_t size_;
};

// The size of a regular file, absent when there is none.
std::optional<int64_t> regular_file_size(const std::string& path);

} // namespace kavox
