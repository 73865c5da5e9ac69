/*
 * Wraps a stdio FILE as a serialization device and sends every failure to the caller-supplied
 * callback instead of throwing. Each operation first checks that a file is open. An abort-class
 * "A:" code stops the program unless the callback answers that it may resume; a "W:" warning only
 * makes the call return failure. open chooses the fopen mode from the numeric mode and closes any
 * file already open, and write_out and read_in adapt write and read to the device interface that
 * vcxstream uses.
 */
#include "values/vc_file.h"

#include <unistd.h>

#include "core/fatal.h"

namespace kavox {

VcFile::VcFile(ErrorCallback on_error) : on_error_(std::move(on_error)) {}

VcFile::~VcFile() {
    if (file_)
        std::fclose(file_);
}

void VcFile::report(const char* code, const char* arg1, const char* arg2) {
    // With no callback, resume is 0, so any A: code is fatal; a W: code is never fatal, whatever
    // the answer.
    int resume = on_error_ ? on_error_(code, arg1, arg2) : 0;
    if (!resume && code[0] == 'A' && code[1] == ':')
        fatal_error("resume after file abort?");
}

bool VcFile::open(const std::string& name, int mode) {
    const char* how = nullptr;
    // The 8 bit is cleared before the choice: mode 9 becomes 1 and opens "rb", while mode 3
    // matches no case and is rejected.
    switch (mode & ~8) {
    case 1:
        how = "rb";
        break;
    case 2:
        how = "wb";
        break;
    case 4:
        how = "a+b";
        break;
    default:
        break;
    }
    if (!how || (mode & ~15) != 0) {
        report("A:BAD_FILE_MODE", name.c_str());
        return false;
    }
    // The previous file is closed even when the new open then fails.
    if (file_)
        close();
    file_ = std::fopen(name.c_str(), how);
    if (!file_) {
        report("A:OPEN_FAILED", name.c_str());
        return false;
    }
    return true;
}

bool VcFile::close() {
    if (!file_) {
        report("W:CLOSING_UNOPENED_FILE");
        return false;
    }
    int rc = std::fclose(file_);
    // Cleared before rc is checked, because after fclose the FILE is gone whether or not it
    // succeeded and must not be closed again.
    file_ = nullptr;
    if (rc != 0) {
        report("W:CLOSE_FAILED");
        return false;
    }
    return true;
}

bool VcFile::seek(long offset, int whence) {
    if (!file_ || std::fseek(file_, offset, whence) != 0) {
        report("A:SEEK_FAILED");
        return false;
    }
    return true;
}

long VcFile::read(char* buf, long n) {
    if (!file_) {
        report("A:ATTEMPT_TO_READ_UNOPENED_FILE");
        return -1;
    }
    size_t got = std::fread(buf, 1, static_cast<size_t>(n), file_);
    // A short count by itself only means end of file; it counts as failure only when the stream's
    // error flag is set.
    if (got < static_cast<size_t>(n) && std::ferror(file_)) {
        report("A:READ_OPERATION_FAILED");
        return -1;
    }
    return static_cast<long>(got);
}

long VcFile::write(const char* bytes, long n) {
    if (!file_) {
        report("A:ATTEMPT_TO_WRITE_UNOPENED_FILE");
        return -1;
    }
    if (std::fwrite(bytes, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
        report("A:WRITE_OPERATION_FAILED");
        return -1;
    }
    return n;
}

std::optional<std::string> VcFile::read_line() {
    if (!file_) {
        report("A:ATTEMPT_TO_READ_UNOPENED_FILE");
        return std::nullopt;
    }
    std::string line;
    int c;
    // The newline is kept in the returned text; a last line without one is returned as it is.
    while ((c = std::fgetc(file_)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (std::ferror(file_)) {
        report("A:READ_OPERATION_FAILED");
        return std::nullopt;
    }
    // Empty means end of file came before any byte, so nullopt marks the end; a blank line still
    // returns "\n".
    if (line.empty())
        return std::nullopt;
    return line;
}

bool VcFile::sync() {
    // With no open file, sync returns failure without reporting.
    if (!file_)
        return false;
    // fflush moves stdio's buffer to the OS, and fsync then asks the OS to put the data on disk.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
        report("A:WRITE_OPERATION_FAILED");
        return false;
    }
    return true;
}

long VcFile::write_out(const char* bytes, long count) {
    return write(bytes, count);
}

// Exactly the minimum or failure: a file never has more to give later.
long VcFile::read_in(char* buf, long min, long /*max*/) {
    long got = read(buf, min);
    return got == min ? got : -1;
}

} // namespace kavox
