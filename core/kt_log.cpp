/*
 * Writes log text to files. KtLog appends each call's texts to its file, giving rotation a look
 * first. CoreLog guards one optional KtLog with a mutex, so writes before open or after close do
 * nothing. RemoteLog limits how often each kind of line goes out, then hands the line to the core
 * log. Both shared logs are function-local statics, created on first use.
 */
#include "core/kt_log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/log_rotation.h"

namespace kavox {

void KtLog::write(const char* a, const char* b, const char* c) const {
    // The combined length of the non-null texts goes to rotate_log_if_full before the file is
    // opened, so the check sees the size this write will add.
    long incoming = 0;
    for (const char* text : {a, b, c})
        incoming += text ? static_cast<long>(std::strlen(text)) : 0;
    rotate_log_if_full(file_name_, incoming);
    // The file is reopened on every call and closed by the unique_ptr's deleter on return. If
    // fopen fails, the texts are dropped without any report.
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

void RemoteLog::write(const char* kind, const char* text, const std::string& detail) {
    long left_out = 0;
    {
        std::lock_guard guard(lock_);
        uint32_t now = ms_now();
        // try_emplace creates an entry only for an unseen kind, and first is true only then, so
        // the first line of each kind is never held back.
        auto [it, first] = kinds_.try_emplace(kind);
        Kind& k = it->second;
        // Unsigned subtraction keeps the test right across clock wraparound. For example, last =
        // 4294967000 and now = 704 give 1000 ms, under the 10000 ms interval, so the line is
        // counted and dropped.
        if (!first && now - k.last < kIntervalMs) {
            ++k.left_out;
            return;
        }
        k.last = now;
        // Reading and zeroing the count under the lock means each dropped line is reported once,
        // by the next line of that kind that goes out.
        left_out = std::exchange(k.left_out, 0);
    }
    // The line is built and written after the lock is released, so RemoteLog's mutex is not held
    // while waiting on the core log's mutex.
    std::string line = text + detail + "\n";
    if (left_out > 0)
        line += "(" + std::to_string(left_out) + " more like it left out)\n";
    core_log().write(line.c_str());
}

RemoteLog& remote_log() {
    static RemoteLog log;
    return log;
}

} // namespace kavox
