/*
 * Implements KtString's searching and editing on the character vector, whose last element is the
 * NUL terminator, which length() excludes. Edits go through KtVec's del, spread and set_size, so
 * the terminator moves with the text. Methods that copy from another string guard against that
 * string being this one, because the edit could shift or reallocate the source bytes.
 */
#include "core/kt_string.h"

#include <cerrno>
#include <unistd.h>

namespace kavox {

// A size of len + 1 leaves room for the terminator after the copied bytes.
KtString::KtString(const char* bytes, int len) : PutBackString(len > 0 ? len + 1 : 1) {
    if (len > 0)
        std::memcpy(data(), bytes, static_cast<size_t>(len));
}

int KtString::find(const char* text, int n) const {
    int len = length();
    if (n <= 0 || n > len)
        return -1;
    // Each start position compares n bytes, so a search costs up to (len - n + 1) * n byte
    // comparisons.
    for (int i = 0; i + n <= len; ++i)
        if (std::memcmp(data() + i, text, static_cast<size_t>(n)) == 0)
            return i;
    return -1;
}

int KtString::find_last(const char* text, int n) const {
    int len = length();
    if (n <= 0 || n > len)
        return -1;
    for (int i = len - n; i >= 0; --i)
        if (std::memcmp(data() + i, text, static_cast<size_t>(n)) == 0)
            return i;
    return -1;
}

int KtString::find_any(const char* set) const {
    if (!set || !*set)
        return -1;
    for (int i = 0; i < length(); ++i)
        if (data()[i] != '\0' && std::strchr(set, data()[i]))
            return i;
    return -1;
}

void KtString::erase(int start, int count) {
    int len = length();
    if (count == -1)
        count = len - start;
    // For example, at length 10 and start 4, count -1 erases 6 characters, while count 7 is fatal.
    // Capping count at len - start keeps the terminator.
    if (start < 0 || count < 0 || count > len - start)
        fatal_error("bad erase");
    del(start, count);
}

void KtString::insert(int pos, const KtString& other) {
    // Inserting a string into itself copies it first, since spread would shift the source bytes
    // before they are copied.
    if (&other == this) {
        KtString copy(other);
        insert(pos, copy);
        return;
    }
    int n = other.length();
    spread(pos, n);
    if (n > 0)
        std::memcpy(data() + pos, other.data(), static_cast<size_t>(n));
}

void KtString::replace(int start, int count, const KtString& other) {
    KtString copy(other); // other may be this string
    erase(start, count);
    insert(start, copy);
}

void KtString::append(const char* bytes, int len) {
    if (len <= 0)
        return;
    // Bytes taken from this string's own storage are copied out first, because set_size may
    // reallocate and leave the pointer dangling.
    if (bytes >= data() && bytes < data() + num_elems()) {
        KtString copy(bytes, len); // growing may move the bytes
        append(copy.data(), len);
        return;
    }
    int old_len = length();
    // The old terminator slot is reused: old_len + 1 elements become old_len + len + 1, and the
    // NUL is rewritten at the new end.
    set_size(old_len + len + 1);
    std::memcpy(data() + old_len, bytes, static_cast<size_t>(len));
    data()[old_len + len] = '\0';
}

int KtString::compare(const KtString& other) const {
    int a = length();
    int b = other.length();
    // memcmp compares bytes as unsigned char, so bytes above 127 sort after ASCII.
    int c = std::memcmp(data(), other.data(), static_cast<size_t>(a < b ? a : b));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

void KtString::to_lower() {
    for (int i = 0; i < length(); ++i) {
        char& c = data()[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

int KtString::read_line(int fd) {
    // Resetting to size 1 empties the string but keeps the terminator element.
    set_size(1);
    data()[0] = '\0';
    for (;;) {
        char c;
        ssize_t r;
        do
            r = ::read(fd, &c, 1);
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return static_cast<int>(r);
        if (c == '\n')
            return 1;
        append(&c, 1);
    }
}

} // namespace kavox
