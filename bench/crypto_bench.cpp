// SHA-1 and zlib throughput, Diffie-Hellman agreement and ElGamal signing and verification
// on the shipped 2048-bit groups.
#include <benchmark/benchmark.h>

#include <string>

#include "net/crypto/crypto_services.h"
#include "values/serialize.h"

namespace {

using namespace kavox;

// Group files read from the source tree at run time: kDomain feeds the Diffie-Hellman services and
// kGroupKey the ElGamal ones.
const std::string kDomain = std::string(KAVOX_SOURCE_DIR) + "/data/kavox.dh";
const std::string kGroupKey = std::string(KAVOX_SOURCE_DIR) + "/data/eg.prv";

// A directory-like list of 1,000 entries, serialized: the bytes that get compressed.
std::string directory_bytes() {
    // The same host, name and text fields recur in every entry, so the list compresses the way
    // repetitive directory data does.
    vc list = vc::make_vector();
    for (int i = 0; i < 1000; ++i) {
        vc entry = vc::make_vector();
        entry.append(vc(std::string_view("user" + std::to_string(i))));
        entry.append(vc("0123456789abcdef0123"));
        entry.append(vc(std::string_view("10.0.0." + std::to_string(i % 250))));
        entry.append(vc(2000 + i % 7));
        entry.append(vc("Somewhere, Some Country"));
        entry.append(vc("a short description of the user"));
        list.append(entry);
    }
    return serialize_to_bytes(list);
}

void BM_Sha1(benchmark::State& state) {
    // The input is range(0) 'x' bytes: 64 bytes and 1 MiB per the Args below.
    vc data(std::string_view(std::string(static_cast<size_t>(state.range(0)), 'x')));
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto_services().digest(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20);

void BM_Compress(benchmark::State& state) {
    std::string bytes = directory_bytes();
    vc data{std::string_view(bytes)};
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto_services().compress(data));
    // Throughput is counted on the uncompressed input.
    state.SetBytesProcessed(state.iterations() * data.len());
}
BENCHMARK(BM_Compress);

void BM_DecompressValue(benchmark::State& state) {
    std::string bytes = directory_bytes();
    vc compressed = crypto_services().compress(vc(std::string_view(bytes)));
    vc out;
    for (auto _ : state) {
        // A fresh stream each iteration, so every pass decodes from the start of the compressed
        // data.
        InflateStream stream;
        benchmark::DoNotOptimize(crypto_services().decompress_value(stream, compressed, out));
    }
    // Bytes are counted at their uncompressed size, the same as BM_Compress's input.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecompressValue);

void BM_InflateOnly(benchmark::State& state) {
    std::string bytes = directory_bytes();
    vc compressed = crypto_services().compress(vc(std::string_view(bytes)));
    for (auto _ : state) {
        InflateStream stream;
        // Times inflating alone, without decompress_value's work of filling a value.
        benchmark::DoNotOptimize(stream.inflate(*checked_bytes(compressed)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_InflateOnly);

// random and log are declared before dh and eg, which take them by reference at construction;
// reordering the members would pass them unconstructed.
struct Side {
    X917Random random;
    CryptoLog log;
    DhService dh{random, log};
    EgService eg{random, log};
};

// One side's half of an exchange: a new key pair, then agreement with the other's value.
void BM_DhAgreement(benchmark::State& state) {
    Side a, b;
    a.dh.initialise(vc(kDomain.c_str()), vc());
    b.dh.initialise(vc(kDomain.c_str()), vc());
    // b's public value is made once and reused, so each iteration times a's new key plus one
    // agreement.
    vc other = b.dh.public_value();
    for (auto _ : state) {
        a.dh.public_value();
        benchmark::DoNotOptimize(a.dh.agree(other));
    }
}
BENCHMARK(BM_DhAgreement)->Unit(benchmark::kMillisecond);

void BM_EgSign(benchmark::State& state) {
    Side side;
    side.eg.initialise(vc(kGroupKey.c_str()), vc());
    side.eg.new_key();
    vc message("20 bytes of a digest");
    for (auto _ : state)
        benchmark::DoNotOptimize(side.eg.sign(message));
}
BENCHMARK(BM_EgSign)->Unit(benchmark::kMillisecond);

void BM_EgVerify(benchmark::State& state) {
    Side side;
    side.eg.initialise(vc(kGroupKey.c_str()), vc());
    side.eg.new_key();
    vc message("20 bytes of a digest");
    // The message is signed once; each iteration verifies that same signature, and a nil result
    // stops the benchmark with an error.
    vc signature = side.eg.sign(message);
    for (auto _ : state)
        if (side.eg.verify(message, signature).is_nil())
            state.SkipWithError("signature refused");
}
BENCHMARK(BM_EgVerify)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
