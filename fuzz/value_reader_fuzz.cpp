#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "values/serialize.h"

namespace {

using namespace kavox;

// Containers hash by identity number, so a set, bag or map keyed by containers iterates
// in a different order after every read; only such values may write different bytes.
bool has_container_keys(const vc& v, std::unordered_set<const void*>& seen) {
    if (!v.is_container() || !seen.insert(v.identity_key()).second)
        return false;
    bool hashed = v.type() == VC_SET || v.type() == VC_BAG || v.type() == VC_MAP;
    bool found = false;
    v.for_each([&](const vc& key_or_elem, const vc& value) {
        found = found || (hashed && key_or_elem.is_container()) ||
                has_container_keys(key_or_elem, seen) || has_container_keys(value, seen);
    });
    return found;
}

// Reads `bytes` whole, or stops the run.
vc read_whole(std::string_view bytes, const ValueReadOptions& options) {
    DeserializeResult r = deserialize_from_bytes(bytes, options);
    if (r.code != static_cast<long>(bytes.size()))
        std::abort();
    return r.value;
}

// Reads the input. A read that spends more than a few values' memory is read again under
// that budget and must answer -2 with a reason; one that spends less would read the same
// under it, so it is not repeated.
DeserializeResult read_checked(std::string_view input, bool allow_cycles) {
    constexpr long kTightBudget = 4096;
    ValueReadWork work;
    DeserializeResult first =
        deserialize_from_bytes(input, {.allow_cycles = allow_cycles, .work = &work});
    if ((first.code == -2 && first.error.reason.empty()) ||
        first.code > static_cast<long>(input.size()))
        std::abort();
    if (work.memory_charged > kTightBudget) {
        DeserializeResult budgeted = deserialize_from_bytes(
            input, {.allow_cycles = allow_cycles, .memory_budget = kTightBudget});
        if (budgeted.code != -2 || budgeted.error.reason.empty() || !budgeted.value.is_nil())
            std::abort();
    }
    return first;
}

// What parses must write out as bytes that read back. The first writing may differ
// from the input (duplicates dropped from sets change their counts and so their bucket
// counts); from the second on, the bytes must be stable.
void check_round_trip(const vc& first, bool allow_cycles) {
    ValueReadOptions options{.allow_cycles = allow_cycles};
    vc second = read_whole(serialize_to_bytes(first), options);
    std::string written = serialize_to_bytes(second);
    vc third = read_whole(written, options);
    std::unordered_set<const void*> seen;
    if (serialize_to_bytes(third) != written && !has_container_keys(third, seen))
        std::abort();
    if (allow_cycles)
        for (const vc& v : {second, third})
            release_cycles(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    DeserializeResult plain = read_checked(input, false);
    // Allowing cycles changes the read only at a back-reference to a container still being
    // read: bytes that fail elsewhere without cycles fail the same way with them.
    bool at_back_reference = plain.code == -2 && input.substr(plain.error.offset, 2) == "17";
    if (!plain.ok() && !at_back_reference)
        return 0;
    DeserializeResult cyclic = read_checked(input, true);
    if (plain.ok()) {
        // Allowing cycles changes nothing for bytes that hold none: the same value, whose
        // round trip is then the same too.
        std::unordered_set<const void*> seen;
        if (cyclic.code != plain.code ||
            (serialize_to_bytes(cyclic.value) != serialize_to_bytes(plain.value) &&
             !has_container_keys(plain.value, seen)))
            std::abort();
        check_round_trip(plain.value, false);
    } else if (cyclic.ok()) {
        check_round_trip(cyclic.value, true);
        release_cycles(cyclic.value);
    }
    return 0;
}
