#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/kt_timer.h"

namespace kavox {

// Buffered log for time-critical code: text collects in a fixed-size memory buffer and
// reaches the file only on flush, which any thread may call.
class KtRTLog {
public:
    // Truncates the file; falls back to standard output when it cannot be opened.
    KtRTLog(const std::string& file_name, int buffer_size, int flush_seconds);
    ~KtRTLog();
    KtRTLog(const KtRTLog&) = delete;
    KtRTLog& operator=(const KtRTLog&) = delete;

    // Appends as much of the text as fits in the buffer and answers how much that was; the
    // buffer is flushed when the flush period has passed.
    size_t write(std::string_view text);
    void flush();

    bool writes_to_stdout() const { return file_.get() == stdout; }

private:
    void flush_locked();

    struct FileCloser {
        void operator()(FILE* f) const {
            if (f != stdout)
                std::fclose(f);
        }
    };

    std::mutex lock_;
    KtTimer flush_timer_;
    std::string buffer_;
    size_t buffer_size_;
    std::unique_ptr<FILE, FileCloser> file_;
};

} // namespace kavox
