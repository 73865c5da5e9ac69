#include "values/equal_keys.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kavox {

namespace {

// What decides equality between the keys a reader builds: ints and floats by number,
// strings by bytes, containers by identity. A NaN equals nothing, itself included.
enum class KeyKind { nil, number, bytes, identity, unequal };

struct KeyClass {
    uint32_t bucket = 0;
    KeyKind kind = KeyKind::unequal;
    double number = 0;
    std::string_view bytes;
    const void* identity = nullptr;
};

KeyClass classify(const vc& key, uint32_t buckets) {
    KeyClass c;
    c.bucket = key.hash() % buckets;
    switch (key.type()) {
    case VC_NIL:
        c.kind = KeyKind::nil;
        break;
    case VC_INT:
    case VC_FLOAT:
        c.number = key.to_double();
        c.kind = std::isnan(c.number) ? KeyKind::unequal : KeyKind::number;
        break;
    case VC_STRING:
        c.bytes = *checked_bytes(key);
        c.kind = KeyKind::bytes;
        break;
    default:
        if (key.is_container()) {
            c.identity = key.identity_key();
            c.kind = KeyKind::identity;
        }
        break;
    }
    return c;
}

// Negative, zero or positive. Keys of kind "unequal" order as ties here; the caller never
// takes them for equal.
int compare_class(const KeyClass& a, const KeyClass& b) {
    if (a.bucket != b.bucket)
        return a.bucket < b.bucket ? -1 : 1;
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    switch (a.kind) {
    case KeyKind::nil:
    case KeyKind::unequal:
        return 0;
    case KeyKind::number:
        return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    case KeyKind::bytes:
        return a.bytes.compare(b.bytes);
    case KeyKind::identity:
        break;
    }
    std::less<const void*> before;
    return before(a.identity, b.identity) ? -1 : (before(b.identity, a.identity) ? 1 : 0);
}

} // namespace

std::vector<size_t> first_equal_keys(const std::vector<vc>& keys, int bucket_count,
                                     long* comparisons) {
    uint32_t buckets = static_cast<uint32_t>(bucket_count > 0 ? bucket_count : 1);
    std::vector<KeyClass> classes;
    classes.reserve(keys.size());
    for (const vc& key : keys)
        classes.push_back(classify(key, buckets));
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    long counted = 0;
    // Equal keys end up side by side, earliest first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        ++counted;
        int c = compare_class(classes[a], classes[b]);
        return c != 0 ? c < 0 : a < b;
    });
    std::vector<size_t> first(keys.size());
    size_t run_start = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        bool same = k > 0 && classes[order[k]].kind != KeyKind::unequal &&
                    compare_class(classes[order[run_start]], classes[order[k]]) == 0;
        if (!same)
            run_start = k;
        first[order[k]] = order[run_start];
    }
    if (comparisons)
        *comparisons += counted + static_cast<long>(order.size());
    return first;
}

} // namespace kavox
