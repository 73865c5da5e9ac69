#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "values/vcxstream.h"

namespace kavox {

// A stdio file that serves as a serialization device. Failures go to the error callback
// with a code text ("A:..." abort-class, "W:..." warning) and up to two argument texts;
// the callback answers whether to continue.
class VcFile : public VcxDevice {
public:
    using ErrorCallback = std::function<int(const char* code, const char* arg1, const char* arg2)>;

    explicit VcFile(ErrorCallback on_error);
    ~VcFile() override;
    VcFile(const VcFile&) = delete;
    VcFile& operator=(const VcFile&) = delete;

    // Modes 1/9 read, 2/10 write (truncating), 4/12 read and write at the end; the 8 bit
    // (untranslated) changes nothing on this platform.
    bool open(const std::string& name, int mode);
    bool close();
    bool is_open() const { return file_ != nullptr; }
    bool seek(long offset, int whence);
    // Bytes read, fewer only at end of file; -1 on failure.
    long read(char* buf, long n);
    long write(const char* bytes, long n);
    std::optional<std::string> read_line();
    // Pushes buffered output through to the disk, for saves that must survive a crash.
    bool sync();

    long write_out(const char* bytes, long count) override;
    long read_in(char* buf, long min, long max) override;

private:
    void report(const char* code, const char* arg1 = "", const char* arg2 = "");

    std::FILE* file_ = nullptr;
    ErrorCallback on_error_;
};

} // namespace kavox
