#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/vc.h"

namespace kavox {

// What a stream's device provides: files and sockets implement it.
class VcxDevice {
public:
    virtual ~VcxDevice() = default;
    // Number of bytes accepted, or -1.
    virtual long write_out(const char* bytes, long count) = 0;
    // Reads at least `min` and at most `max` bytes when it can; number read, or -1.
    virtual long read_in(char* buf, long min, long max) = 0;
    virtual bool open_hook(int /*direction*/, bool /*atomic*/) { return true; }
    virtual bool close_hook(int /*how*/) { return true; }
};

// A device made of two functions, for callers that have no device object of their own.
class VcxCallbackDevice : public VcxDevice {
public:
    using WriteFn = std::function<long(const char*, long)>;
    using ReadFn = std::function<long(char*, long, long)>;
    VcxCallbackDevice(WriteFn write, ReadFn read)
        : write_(std::move(write)), read_(std::move(read)) {}
    long write_out(const char* bytes, long count) override {
        return write_ ? write_(bytes, count) : -1;
    }
    long read_in(char* buf, long min, long max) override {
        return read_ ? read_(buf, min, max) : -1;
    }

private:
    WriteFn write_;
    ReadFn read_;
};

// Serialization stream: a buffer in front of a device, read or written one value at a
// time. In atomic mode a value is either handed over whole or not at all, which lets
// non-blocking sockets suspend a half-read value and retry it from its first byte.
class vcxstream {
public:
    enum Direction { kRead = 1, kWrite = 2 };
    enum CloseHow { kCloseNormal = 0, kCloseDiscard = 1, kCloseSuspend = 2 };
    enum class State { closed, reading, writing, suspended };

    // Memory stream: `buf` null means an owned buffer of `size` bytes made at open.
    vcxstream(char* buf, long size, int device_use);
    // Device-object stream; the device must outlive the stream.
    vcxstream(VcxDevice* device, char* buf, long size, int device_use);
    // Read-only memory stream over caller bytes: the whole buffer is the data.
    static vcxstream read_only(const char* buf, long size, int device_use = 0);

    vcxstream(const vcxstream&) = delete;
    vcxstream& operator=(const vcxstream&) = delete;
    ~vcxstream();

    bool open(Direction direction, bool atomic);
    bool close(int how);

    // Place for n bytes to be written, or null.
    char* reserve(long n);
    // n unread bytes, or null when they cannot be had.
    const char* take(long n);
    // Returns bytes to the front of the unread data.
    bool put_back(const char* bytes, long n);

    State state() const { return state_; }
    bool is_atomic() const { return atomic_; }
    bool is_read_only() const { return read_only_; }
    int device_use() const { return device_use_; }
    long buffer_size() const { return size_; }
    bool owns_buffer() const { return owned_ != nullptr; }
    long unread() const { return fill_ - pos_; }
    // Bytes written since open that are still in the buffer (all of them in atomic mode).
    std::string_view written() const {
        return {buf_, static_cast<size_t>(state_ == State::reading ? 0 : pos_)};
    }
    std::string_view consumed() const { return record_; }

    // Container tables, dropped at every close.
    long next_out_chit() { return out_chits_++; }
    struct InChit {
        vc value;
        bool complete;
    };
    std::vector<InChit>& in_chits() { return in_chits_; }

private:
    vcxstream(VcxDevice* device, bool memory_only, bool read_only, char* buf, long size,
              int device_use);
    bool grow_owned(long new_size, long keep);
    bool flush();

    VcxDevice* device_;
    bool memory_only_;
    std::unique_ptr<char[]> owned_;
    char* buf_;
    long size_;
    long pos_ = 0;
    long fill_ = 0;
    State state_ = State::closed;
    Direction direction_ = kRead;
    bool read_only_ = false;
    bool atomic_ = false;
    int device_use_;
    std::string record_;
    long out_chits_ = 0;
    std::vector<InChit> in_chits_;
};

} // namespace kavox
