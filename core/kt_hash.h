#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/kt_string.h"
#include "core/valid_ptr.h"

namespace kavox {

// Hash and equality traits of the hashed containers. A key type joins by specialising
// KtHash (the value layer adds KtHash<vc>); tables take the hash unsigned modulo their size.
template <class T> struct KtHash;

template <class T> struct KtEqual {
    bool operator()(const T& a, const T& b) const { return a == b; }
};

// Int hashes to itself.
template <> struct KtHash<int> {
    uint32_t operator()(int v) const { return static_cast<uint32_t>(v); }
};
template <> struct KtHash<unsigned> {
    uint32_t operator()(unsigned v) const { return v; }
};
template <> struct KtHash<long> {
    uint32_t operator()(long v) const {
        auto u = static_cast<uint64_t>(v);
        return static_cast<uint32_t>(u ^ (u >> 32));
    }
};

// Strings hash as the value layer's strings do: the bytes summed as little-endian 32-bit
// words plus each remaining byte as a signed byte, times 22695477, all wrapping.
inline uint32_t kt_hash_bytes(const void* data, size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    uint32_t sum = 0;
    size_t words = n / 4;
    for (size_t i = 0; i < words; ++i, p += 4)
        sum += uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    for (size_t i = 0; i < n % 4; ++i)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
    return sum * 22695477u;
}

template <> struct KtHash<std::string_view> {
    uint32_t operator()(std::string_view s) const { return kt_hash_bytes(s.data(), s.size()); }
};
template <> struct KtHash<std::string> {
    uint32_t operator()(const std::string& s) const { return kt_hash_bytes(s.data(), s.size()); }
};
template <> struct KtHash<KtString> {
    uint32_t operator()(const KtString& s) const {
        return kt_hash_bytes(s.data(), static_cast<size_t>(s.length()));
    }
};
template <> struct KtHash<const char*> {
    uint32_t operator()(const char* s) const { return kt_hash_bytes(s, std::strlen(s)); }
};
template <> struct KtEqual<const char*> {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

// Equal ValidPtrs share a serial, so the serial is the hash.
template <> struct KtHash<ValidPtr> {
    uint32_t operator()(const ValidPtr& v) const { return v.serial(); }
};

// Pointers: the address without its alignment bits, folded to 32 bits.
template <class T> struct KtHash<T*> {
    uint32_t operator()(const T* p) const {
        auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        return static_cast<uint32_t>((a >> 4) ^ (a >> 36));
    }
};

} // namespace kavox
