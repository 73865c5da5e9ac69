#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kavox {

// Append-only text log: every write opens the file for appending, writes and closes it, so
// the file survives crashes and grows across runs.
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

} // namespace kavox
