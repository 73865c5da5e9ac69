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

// What parses must write out as bytes that read back. The first writing may differ
// from the input (duplicates dropped from sets change their counts and so their bucket
// counts); from the second on, the bytes must be stable.
void check_round_trip(std::string_view input, bool allow_cycles) {
    ValueReadOptions options{.allow_cycles = allow_cycles};
    DeserializeResult first = deserialize_from_bytes(input, options);
    if (first.code == -2 && first.error.reason.empty())
        std::abort();
    // The same read under a budget a few values spend: over it the read answers -2 with a
    // reason, and under it the value is the same.
    ValueReadWork work;
    ValueReadOptions tight{.allow_cycles = allow_cycles, .memory_budget = 4096, .work = &work};
    DeserializeResult budgeted = deserialize_from_bytes(input, tight);
    bool over = work.memory_charged > tight.memory_budget;
    if (over ? budgeted.code != -2 || budgeted.error.reason.empty() : budgeted.code != first.code)
        std::abort();
    release_cycles(budgeted.value);
    if (!first.ok())
        return;
    if (first.code > static_cast<long>(input.size()))
        std::abort();
    vc second = read_whole(serialize_to_bytes(first.value), options);
    std::string written = serialize_to_bytes(second);
    vc third = read_whole(written, options);
    std::unordered_set<const void*> seen;
    if (serialize_to_bytes(third) != written && !has_container_keys(third, seen))
        std::abort();
    for (const vc& v : {first.value, second, third})
        release_cycles(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input, false);
    check_round_trip(input, true);
    return 0;
}
