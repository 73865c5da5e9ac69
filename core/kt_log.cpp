#include "core/kt_log.h"

#include <cstdio>
#include <memory>

namespace kavox {

void KtLog::write(const char* a, const char* b, const char* c) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(file_name_.c_str(), "a"), &std::fclose);
    if (!file)
        return;
    for (const char* text : {a, b, c})
        if (text)
            std::fputs(text, file.get());
}

void CoreLog::open(const std::string& file_name) {
    std::lock_guard guard(lock_);
    log_.emplace(file_name);
}

void CoreLog::close() {
    std::lock_guard guard(lock_);
    log_.reset();
}

bool CoreLog::is_open() const {
    std::lock_guard guard(lock_);
    return log_.has_value();
}

void CoreLog::write(const char* a, const char* b, const char* c) const {
    std::lock_guard guard(lock_);
    if (log_)
        log_->write(a, b, c);
}

CoreLog& core_log() {
    static CoreLog log;
    return log;
}

} // namespace kavox
