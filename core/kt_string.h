#pragma once

#include <cstring>

#include "core/kt_vec.h"

namespace kavox {

// A KtVec of characters: the same fields and rules, element type char.
class PutBackString : public KtVec<char> {
public:
    explicit PutBackString(int n = 0, bool fixed = false, bool auto_expand = false, int chunk = 4)
        : KtVec<char>(n, fixed, auto_expand, chunk) {}
};

// Text in a character vector whose size counts the terminating NUL: an empty string has
// size 1 and the text length is size - 1. Misuse ("bad erase", bad indexes) is fatal.
class KtString : public PutBackString {
public:
    KtString() : PutBackString(1) {}
    KtString(const char* text) : KtString(text, text ? static_cast<int>(std::strlen(text)) : 0) {}
    KtString(const char* bytes, int len);

    const char* c_str() const { return data(); }
    int length() const { return num_elems() - 1; }
    bool is_empty() const { return length() == 0; }

    // Index of the first / last occurrence; -1 when absent, when text is empty or when it
    // is longer than this string.
    int find(const KtString& text) const { return find(text.data(), text.length()); }
    int find(const char* text) const { return find(text, text ? int(std::strlen(text)) : 0); }
    int find_last(const KtString& text) const { return find_last(text.data(), text.length()); }
    int find_last(const char* text) const {
        return find_last(text, text ? int(std::strlen(text)) : 0);
    }
    // Index of the first character of this string that occurs in set, -1 if none.
    int find_any(const char* set) const;

    // count -1 erases to the end; the terminator always stays.
    void erase(int start, int count = -1);
    void insert(int pos, const KtString& other);
    void replace(int start, int count, const KtString& other);
    void append(const char* bytes, int len);
    void append(const KtString& other) { append(other.data(), other.length()); }
    KtString& operator+=(const KtString& other) {
        append(other);
        return *this;
    }

    // Byte comparison over the shorter length; then the shorter string is less.
    int compare(const KtString& other) const;
    bool operator==(const KtString& o) const { return compare(o) == 0; }
    bool operator!=(const KtString& o) const { return compare(o) != 0; }
    bool operator<(const KtString& o) const { return compare(o) < 0; }

    // ASCII A-Z to a-z in place; every other byte stays.
    void to_lower();

    // Clears, then reads bytes one at a time up to (not including) a line feed or end of
    // file, retrying EINTR. Returns the last read result: 1 after a complete line, 0 at end
    // of file, negative on error.
    int read_line(int fd);

private:
    int find(const char* text, int n) const;
    int find_last(const char* text, int n) const;
};

// Output buffer: a character vector with auto-expand and chunk = initial size, plus the
// count of bytes appended so far. Clearing keeps the storage.
class KtGrowingString {
public:
    explicit KtGrowingString(int initial_size = 512)
        : buf_(initial_size > 0 ? initial_size : 0, false, true,
               initial_size > 0 ? initial_size : 4) {}

    void append(const void* bytes, int len) {
        if (len <= 0)
            return;
        if (fill_ + len > buf_.num_elems())
            buf_.set_size(fill_ + len);
        std::memcpy(buf_.data() + fill_, bytes, static_cast<size_t>(len));
        fill_ += len;
    }
    void clear() { fill_ = 0; }
    char* data() { return buf_.data(); }
    const char* data() const { return buf_.data(); }
    int fill() const { return fill_; }
    const KtVec<char>& vec() const { return buf_; }

private:
    KtVec<char> buf_;
    int fill_ = 0;
};

} // namespace kavox
