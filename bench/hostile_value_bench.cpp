// Reading values a stranger could send against ordinary values of the same size: time, the
// peak of live heap memory during one read, and the reader's own work counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tests/support/heap_meter.h"
#include "values/serialize.h"
#include "values/value_framer.h"

namespace {

using namespace kavox;

std::string counted(long n) {
    std::string digits = std::to_string(n);
    return (digits.size() < 10 ? "0" : "") + std::to_string(digits.size()) + digits;
}

constexpr long kFiveMegabytes = 5'000'000;

// 1,000,000 empty maps: five bytes each, 31 buckets each once built.
std::string empty_maps() {
    std::string bytes = "09" + counted(kFiveMegabytes / 5);
    for (long i = 0; i < kFiveMegabytes / 5; ++i)
        bytes += "08010";
    return bytes;
}

// The same size of ordinary data: a vector of 40-byte strings.
std::string strings_5mb() {
    long n = kFiveMegabytes / 46;
    std::string bytes = "09" + counted(n);
    for (long i = 0; i < n; ++i)
        bytes += "020240" + std::string(40, 'x');
    return bytes;
}

// A set of 40,000 ints, -20,000 to 20,000 times `step`; with step 65535 the positive ones all
// hash to 65535 and the negative ones to 65536, so two buckets hold them all.
std::string int_set(int step) {
    constexpr int kHalf = 20000;
    std::string bytes = "07" + counted(2 * kHalf);
    for (int k = 1; k <= kHalf; ++k)
        bytes += serialize_to_bytes(vc(k * step)) + serialize_to_bytes(vc(-k * step));
    return bytes;
}

using Maker = std::string (*)();

void bm_read(benchmark::State& state, Maker make) {
    std::string bytes = make();
    ValueReadWork work;
    long peak = 0;
    long code = 0;
    for (auto _ : state) {
        work = {};
        long start = kavox::test::restart_heap_peak();
        code = deserialize_from_bytes(bytes, {.work = &work}).code;
        peak = kavox::test::heap_peak_bytes() - start;
    }
    state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["key_comparisons"] = static_cast<double>(work.key_comparisons);
    state.counters["result"] = static_cast<double>(code > 0 ? 1 : code);
}

// The socket's way: scan each arriving piece, read once the value is whole.
void bm_pieces(benchmark::State& state) {
    std::string bytes = strings_5mb();
    size_t piece = static_cast<size_t>(state.range(0));
    long examined = 0;
    for (auto _ : state) {
        ValueFramer framer;
        for (size_t end = std::min(piece, bytes.size());;
             end = std::min(end + piece, bytes.size())) {
            if (framer.scan(std::string_view(bytes).substr(0, end)) !=
                ValueFramer::Scan::incomplete)
                break;
        }
        benchmark::DoNotOptimize(deserialize_from_bytes(bytes.substr(0, framer.size())).code);
        examined = framer.bytes_examined();
    }
    state.counters["bytes_examined_per_byte"] =
        static_cast<double>(examined) / static_cast<double>(bytes.size());
}

BENCHMARK_CAPTURE(bm_read, empty_maps_5mb, empty_maps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_read, strings_5mb, strings_5mb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_read, colliding_ints_40k, [] {
    return int_set(65535);
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_read, distinct_ints_40k, [] {
    return int_set(1);
})->Unit(benchmark::kMillisecond);
BENCHMARK(bm_pieces)->Arg(2048)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
