#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "values/vc.h"
#include "values/vcxstream.h"

namespace kavox {

// Bounds on what a reader accepts from outside; checked before anything is allocated.
inline constexpr long kMaxValueBytes = 16L * 1024 * 1024; // one string and one whole value
inline constexpr int kMaxValueDepth = 512;
inline constexpr long kMaxValueElements = 1L << 20; // elements (pairs) of one container
// Longest counted-decimal field: enough for any 32-bit number.
inline constexpr int kMaxDecimalDigits = 10;
inline constexpr int kMaxFloatText = 100;
// Memory one read may allocate (containers, their buckets and elements, strings). Counted
// from what is built, not from input bytes: five bytes of empty map cost far more.
inline constexpr long kMaxValueMemory = 32L * 1024 * 1024;

// Work a read did, for tests and benchmarks.
struct ValueReadWork {
    long key_comparisons = 0; // while finding equal keys of sets and maps
    long memory_charged = 0;  // bytes charged against the budget
};

// Reading a value under a memory budget: pass these to vc_transfer_in or
// deserialize_from_bytes. Over the budget the read answers -2 and frees what it built.
struct ValueReadOptions {
    // Back-references to a container still being read rebuild cycles. Only our own
    // files may hold them; network input never does.
    bool allow_cycles = false;
    long memory_budget = kMaxValueMemory;
    ValueReadWork* work = nullptr;
};

// Where and why a read answered -2.
struct ValueReadError {
    long offset = 0; // bytes of this value consumed before the fault
    std::string reason;
};

// Comparing an atomic value with a container is a runtime error, so a set, bag or map
// built from outside input may not key by both kinds: a hash collision would end the
// process. Nil compares with anything and is always admitted.
class KeyKindGuard {
public:
    bool admit(const vc& key) {
        if (key.is_container())
            containers_ = true;
        else if (!key.is_nil())
            atomics_ = true;
        return !(containers_ && atomics_);
    }

private:
    bool containers_ = false;
    bool atomics_ = false;
};

// Writes one value (tag and body); number of bytes written, or -1.
long vc_transfer_out(const vc& value, vcxstream& out);

// Reads one value into `target`: bytes read, -1 when the stream cannot supply them,
// -2 when they are not a valid value. On failure the target becomes nil.
long vc_transfer_in(vc& target, vcxstream& in, const ValueReadOptions& options = {},
                    ValueReadError* error = nullptr);

std::string serialize_to_bytes(const vc& value);

// Reference counting never frees a cycle: this empties every container reachable from
// `root`, for owners of values read with cycles allowed that are done with them.
void release_cycles(const vc& root);

struct DeserializeResult {
    long code = 0; // bytes read, -1 or -2
    vc value;
    ValueReadError error;
    bool ok() const { return code > 0; }
};
// Reads one value from the front of `bytes`; trailing bytes are left alone.
DeserializeResult deserialize_from_bytes(std::string_view bytes,
                                         const ValueReadOptions& options = {});

// Reads an int value from the front of `bytes` as deserialize_from_bytes would, without
// building it, and stops at the tag of any other value: bytes read, -1 when the bytes end
// first, -2 when they are not an int.
long deserialize_int(std::string_view bytes, long& value);

} // namespace kavox
