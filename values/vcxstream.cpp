/*
 * Implements the buffered serialization stream. open sets the direction and mode and, for reads,
 * may preload the buffer. reserve hands out write space and take hands out read bytes, flushing or
 * refilling through the device when the buffer runs short. close sends pending output; in atomic
 * read mode it can instead suspend by pushing every byte consumed since open back in front of the
 * unread data, so the same value can be read again. pos_ is the next byte to read or write and
 * fill_ ends the valid read data; buf_ is caller memory or owned_, and only owned buffers are ever
 * replaced.
 */
#include "values/vcxstream.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"

namespace kavox {

namespace {
// Initial capacity of the atomic consumption record, which can still grow past it.
constexpr size_t kConsumptionRecordSize = 512;
}

vcxstream::vcxstream(VcxDevice* device, bool memory_only, bool read_only, char* buf, long size,
                     int device_use)
    : device_(device), memory_only_(memory_only), buf_(buf), size_(size), read_only_(read_only),
      device_use_(device_use) {}

vcxstream::vcxstream(char* buf, long size, int device_use)
    : vcxstream(nullptr, true, false, buf, size, device_use) {}

vcxstream::vcxstream(VcxDevice* device, char* buf, long size, int device_use)
    : vcxstream(device, false, false, buf, size, device_use) {}

vcxstream vcxstream::read_only(const char* buf, long size, int device_use) {
    // The buffer is never written through: put_back only moves the position over bytes
    // that are already there, and a caller buffer never grows.
    return vcxstream(nullptr, true, true, const_cast<char*>(buf), size, device_use);
}

vcxstream::~vcxstream() {
    // A stream destroyed while open drops unsent output instead of writing it.
    if (state_ == State::reading || state_ == State::writing)
        close(kCloseDiscard);
}

bool vcxstream::open(Direction direction, bool atomic) {
    bool resuming = state_ == State::suspended;
    if (state_ != State::closed && !resuming)
        return false;
    // A resume must keep its direction; it also keeps pos_ and fill_ by returning before they are
    // reset.
    if (resuming && direction != direction_)
        return false;
    if (read_only_ && direction == kWrite)
        return false;
    if (!buf_) {
        // At least one byte, so a size of 0 still yields a buffer.
        owned_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::max(size_, 1L)));
        buf_ = owned_.get();
    }
    if (device_ && !device_->open_hook(direction, atomic))
        return false;
    direction_ = direction;
    atomic_ = atomic;
    // The record restarts on every open, resumes included, so a suspend only replays bytes taken
    // since the last open.
    record_.clear();
    if (atomic)
        record_.reserve(kConsumptionRecordSize);
    state_ = direction == kRead ? State::reading : State::writing;
    if (resuming)
        return true;
    pos_ = 0;
    fill_ = 0;
    if (direction == kRead) {
        if (memory_only_) {
            // For a memory stream, the whole buffer counts as data to read.
            fill_ = size_;
        } else if (device_use_ == 0) {
            // With device_use 0, all data is read up front: at least 1 byte and up to the buffer
            // size. A -1 result leaves fill_ at 0.
            fill_ = std::max(0L, device_->read_in(buf_, 1, size_));
        }
    }
    return true;
}

bool vcxstream::flush() {
    if (memory_only_ || pos_ == 0)
        return true;
    long sent = device_->write_out(buf_, pos_);
    if (sent < 0)
        return false;
    if (sent != pos_)
        fatal_error("overflow returned partial send, probably because you are trying to do "
                    "nonatomic serialization on a non-blocking socket");
    pos_ = 0;
    return true;
}

bool vcxstream::close(int how) {
    if (state_ != State::reading && state_ != State::writing)
        return false;
    // The chit tables restart on any close, suspend included.
    out_chits_ = 0;
    in_chits_.clear();
    if (how == kCloseSuspend) {
        // Only atomic streams can suspend; a non-atomic stream stays open and the call fails.
        if (!atomic_)
            return false;
        if (state_ == State::reading) {
            std::string consumed;
            // Moved out first, so the record is left empty for the retry and the bytes stay valid
            // while put_back copies them.
            consumed.swap(record_);
            if (!put_back(consumed.data(), static_cast<long>(consumed.size())))
                return false;
        }
        // A suspended write keeps its buffered bytes and pos_ for the resume.
        state_ = State::suspended;
        return true;
    }
    bool ok = true;
    // A discard sends nothing. A short send makes close return false, but the stream is closed
    // anyway.
    if (how == kCloseNormal && state_ == State::writing) {
        if (!memory_only_ && pos_ > 0) {
            long sent = device_->write_out(buf_, pos_);
            ok = sent == pos_;
        }
    }
    state_ = State::closed;
    if (device_ && !device_->close_hook(how))
        ok = false;
    return ok;
}

bool vcxstream::grow_owned(long new_size, long keep) {
    if (!owned_)
        return false;
    auto grown = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(new_size));
    std::memcpy(grown.get(), buf_, static_cast<size_t>(keep));
    owned_ = std::move(grown);
    buf_ = owned_.get();
    size_ = new_size;
    return true;
}

char* vcxstream::reserve(long n) {
    if (state_ != State::writing || n < 0)
        return nullptr;
    // Example: size 8, pos 6, n 4 — only 2 bytes are left, so the buffer must grow or be flushed.
    if (n > size_ - pos_) {
        // With device_use 0, the stream never grows or flushes, so an oversize request fails.
        if (device_use_ == 0)
            return nullptr;
        // Atomic writes grow the owned buffer to twice its size or to an exact fit, whichever is
        // larger. Example: size 8, pos 6, n 20 grows to 26. A caller buffer cannot grow, so the
        // request fails.
        if (atomic_) {
            // Everything written since open stays in memory until close.
            if (!grow_owned(std::max(size_ * 2, pos_ + n), pos_))
                return nullptr;
        } else {
            if (memory_only_ || !flush())
                return nullptr;
            // After a successful flush pos_ is 0, so replacing the owned buffer with one of
            // exactly n bytes loses nothing.
            if (n > size_) {
                if (!owned_)
                    return nullptr;
                owned_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(n));
                buf_ = owned_.get();
                size_ = n;
            }
        }
    }
    char* place = buf_ + pos_;
    pos_ += n;
    return place;
}

const char* vcxstream::take(long n) {
    if (state_ != State::reading || n < 0)
        return nullptr;
    // When data runs short, the unread tail slides to the front, the buffer grows if n exceeds it,
    // and the device is asked for the missing part.
    if (n > fill_ - pos_) {
        if (device_use_ == 0 || memory_only_)
            return nullptr;
        long have = fill_ - pos_;
        std::memmove(buf_, buf_ + pos_, static_cast<size_t>(have));
        pos_ = 0;
        fill_ = have;
        if (n > size_ && !grow_owned(n, have))
            return nullptr;
        long missing = n - have;
        // device_use 1 reads exactly what is missing; other values let the device fill the rest of
        // the buffer. Example: size 16, have 3, n 5 gives missing 2, and max is 2 or 13.
        long max = device_use_ == 1 ? missing : size_ - have;
        long got = device_->read_in(buf_ + have, missing, max);
        // A partial read stays in the buffer even though this take then fails, so a later take
        // finds those bytes.
        if (got > 0)
            fill_ += std::min(got, max);
        if (got < missing)
            return nullptr;
    }
    const char* bytes = buf_ + pos_;
    pos_ += n;
    // Atomic reads record every byte handed out, for replay on suspend.
    if (atomic_)
        record_.append(bytes, static_cast<size_t>(n));
    return bytes;
}

bool vcxstream::put_back(const char* bytes, long n) {
    if (n <= 0)
        return n == 0;
    // Bytes just taken still sit before pos_, so stepping back is enough; they are copied only
    // when the caller passes different bytes.
    if (n <= pos_) {
        char* front = buf_ + pos_ - n;
        if (front != bytes) {
            // A read-only buffer can only step back over bytes identical to the ones given.
            if (read_only_) {
                if (std::memcmp(front, bytes, static_cast<size_t>(n)) != 0)
                    return false;
            } else {
                std::memmove(front, bytes, static_cast<size_t>(n));
            }
        }
        pos_ -= n;
        return true;
    }
    // Beyond pos_, the unread data moves up by n and the bytes go in front, growing an owned
    // buffer to exactly n + unread when needed. Example: pos 2, fill 10, n 5 gives 8 unread, so 13
    // bytes are needed.
    if (read_only_)
        return false;
    long have = fill_ - pos_;
    if (n + have > size_) {
        if (!owned_)
            return false;
        auto grown = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(n + have));
        std::memcpy(grown.get() + n, buf_ + pos_, static_cast<size_t>(have));
        owned_ = std::move(grown);
        buf_ = owned_.get();
        size_ = n + have;
    } else {
        std::memmove(buf_ + n, buf_ + pos_, static_cast<size_t>(have));
    }
    std::memcpy(buf_, bytes, static_cast<size_t>(n));
    pos_ = 0;
    fill_ = n + have;
    return true;
}

} // namespace kavox
