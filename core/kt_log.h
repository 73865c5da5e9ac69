#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kavox {

// Append-only text log: every write opens the file for appending, writes and closes it, so
// the file survives crashes and grows across runs, up to the log bound (then it rotates).
class KtLog {
public:
    explicit KtLog(std::string file_name) : file_name_(std::move(file_name)) {}

    // Writes the texts in order; any of them may be null.
    void write(const char* a, const char* b = nullptr, const char* c = nullptr) const;

    const std::string& file_name() const { return file_name_; }

private:
    std::string file_name_;
};

// The process-wide core log. Core initialisation opens it; until then writes do nothing.
class CoreLog {
public:
    void open(const std::string& file_name);
    void close();
    bool is_open() const;
    void write(const char* a, const char* b = nullptr, const char* c = nullptr) const;

private:
    mutable std::mutex lock_;
    std::optional<KtLog> log_;
};

CoreLog& core_log();

// Lines the core log writes because of what a remote host sent. At most one line of each
// kind goes out per interval, so a stranger cannot fill the log; the next line that goes out
// says how many were left out.
class RemoteLog {
public:
    static constexpr uint32_t kIntervalMs = 10000;

    void write(const char* kind, const char* text, const std::string& detail);

private:
    struct Kind {
        uint32_t last = 0;
        long left_out = 0;
    };
    std::mutex lock_;
    std::map<std::string, Kind> kinds_;
};

RemoteLog& remote_log();

} // namespace kavox
