/*
 * Buffers log text under a mutex and writes it to the file only in flush_locked. write calls it
 * once the periodic flush timer has fired, and the destructor calls it at the end. Text beyond the
 * buffer's free space is dropped, and the returned count tells the caller how much was kept.
 */
#include "core/kt_rt_log.h"

#include <algorithm>

#include "core/log_rotation.h"

namespace kavox {

KtRTLog::KtRTLog(const std::string& file_name, int buffer_size, int flush_seconds)
    : flush_timer_(KtTimer::periodic_from_now(static_cast<uint32_t>(flush_seconds) * 1000u)),
      buffer_size_(static_cast<size_t>(std::max(buffer_size, 0))),
      file_(open_rotating_log(file_name, true)) {
    if (!file_)
        file_.reset(stdout);
    // Reserving the full size up front means appends within the limit never reallocate during
    // write.
    buffer_.reserve(buffer_size_);
}

KtRTLog::~KtRTLog() {
    flush();
}

size_t KtRTLog::write(std::string_view text) {
    std::lock_guard guard(lock_);
    // For example, a 100-byte buffer holding 90 bytes keeps 10 bytes of a 25-byte text.
    size_t kept = std::min(text.size(), buffer_size_ - buffer_.size());
    buffer_.append(text.substr(0, kept));
    if (flush_timer_.fired())
        flush_locked();
    return kept;
}

void KtRTLog::flush() {
    std::lock_guard guard(lock_);
    flush_locked();
}

void KtRTLog::flush_locked() {
    if (buffer_.empty())
        return;
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get());
    std::fflush(file_.get());
    buffer_.clear();
}

} // namespace kavox
