/*
 * Measures serialize_to_bytes and deserialize_from_bytes on three shapes of value: a single 1 MiB
 * string, 10,000 small integers and a nested list of records. A plain memcpy of the same
 * serialized bytes serves as a baseline. Each BENCHMARK_CAPTURE pairs one of the three measuring
 * functions with a value maker. Every row reports throughput in serialized bytes, so the three
 * rows for a value compare directly.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "values/serialize.h"

namespace {

using namespace kavox;

vc big_string() {
    return vc(std::string_view(std::string(1 << 20, 'x')));
}

vc small_ints() {
    vc v = vc::make_vector();
    // Values cycle from 0 to 99, so every element is a small integer.
    for (int i = 0; i < 10000; ++i)
        v.append(vc(i % 100));
    return v;
}

// A directory-like list: 1,000 entries of twelve fields each.
vc directory() {
    vc list = vc::make_vector();
    for (int i = 0; i < 1000; ++i) {
        vc entry = vc::make_vector();
        entry.append(vc("user" + std::to_string(i)));
        entry.append(vc("0123456789abcdef0123"));
        entry.append(vc(i));
        entry.append(vc("10.0.0." + std::to_string(i % 250)));
        entry.append(vc(2000));
        entry.append(vc("Somewhere, Some Country"));
        entry.append(vc(i % 5));
        entry.append(vc(0.5 * i));
        entry.append(vc());
        entry.append(vc("online"));
        entry.append(vc(1));
        entry.append(vc("a short description of the user"));
        list.append(entry);
    }
    return list;
}

using Maker = vc (*)();

void bm_serialize(benchmark::State& state, Maker make) {
    vc value = make();
    // The size is measured once, before timing, so bytes per second count the serialized output;
    // building the value is not timed.
    size_t bytes = serialize_to_bytes(value).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(serialize_to_bytes(value));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void bm_deserialize(benchmark::State& state, Maker make) {
    // Serializing once up front means each iteration times only the read.
    std::string bytes = serialize_to_bytes(make());
    for (auto _ : state) {
        DeserializeResult r = deserialize_from_bytes(bytes);
        if (!r.ok())
            state.SkipWithError("value did not read back");
        benchmark::DoNotOptimize(r.value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The yardstick: copying the same serialized bytes into a buffer made beforehand.
void bm_memcpy(benchmark::State& state, Maker make) {
    std::string bytes = serialize_to_bytes(make());
    std::string copy(bytes.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Without DoNotOptimize and ClobberMemory, the copy into a buffer that is never read could
        // be optimized away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(bm_serialize, string_1mib, big_string);
BENCHMARK_CAPTURE(bm_deserialize, string_1mib, big_string);
BENCHMARK_CAPTURE(bm_memcpy, string_1mib, big_string);
BENCHMARK_CAPTURE(bm_serialize, small_ints_10k, small_ints);
BENCHMARK_CAPTURE(bm_deserialize, small_ints_10k, small_ints);
BENCHMARK_CAPTURE(bm_memcpy, small_ints_10k, small_ints);
BENCHMARK_CAPTURE(bm_serialize, directory_1000x12, directory);
BENCHMARK_CAPTURE(bm_deserialize, directory_1000x12, directory);
BENCHMARK_CAPTURE(bm_memcpy, directory_1000x12, directory);

} // namespace

BENCHMARK_MAIN();
