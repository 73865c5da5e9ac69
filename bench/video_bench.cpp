/*
 * Measures how fast the colour video coder encodes and decodes, and how large its packets are, on
 * synthetic clips. A clip is 30 frames of a textured scene with a moving square, either as one
 * luma plane or with two chroma planes as well. Encoding walks the clip frame by frame with one
 * coder whose state carries over, and each pass over the clip starts again at frame 0. Decoding
 * first encodes one full cycle untimed, then replays those packets in order through one decoder.
 * Both share one QuantTables object loaded on first use.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"

using namespace kavox;

namespace {

const QuantTables& tables() {
    // Loaded on the first call only, then shared by every benchmark run after it.
    static const QuantTables loaded = [] {
        QuantTables t;
        t.load_tables("qtabs-absent");
        t.load_policies(KAVOX_SOURCE_DIR "/data/poli");
        return t;
    }();
    return loaded;
}

// A textured background with a square moving 2 pixels per frame, like a head in front of a
// wall.
ImagePlane scene(int w, int h, int frame, int seed) {
    ImagePlane p(w, h, 1);
    // The square starts at (w/4, h/4) and moves 2 px right and 1 px down per frame: at 160x120,
    // frame 29 puts it at (98, 59), still inside the frame.
    int sx = w / 4 + 2 * frame, sy = h / 4 + frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The seed shifts the texture's phase and lifts the square's base from 60 to 80 or
            // 100, so the three planes differ.
            double v = 128 + 50 * std::sin((x + seed) * 0.11) * std::cos(y * 0.07) +
                       ((x * 7 + y * 13) % 11);
            if (x >= sx && x < sx + w / 3 && y >= sy && y < sy + h / 3)
                v = 60 + seed * 20 + 40 * std::sin((x - sx) * 0.3 + (y - sy) * 0.2);
            p.row(y)[x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return p;
}

struct Frames {
    std::vector<ImagePlane> y, cb, cr;
};

constexpr int kCycle = 30; // frames per reference frame

// Without colour, cb and cr stay empty, and code() then passes empty planes.
Frames make_frames(int w, int h, bool colour) {
    Frames f;
    for (int i = 0; i < kCycle; ++i) {
        f.y.push_back(scene(w, h, i, 0));
        if (colour) {
            f.cb.push_back(scene(w, h, i, 1));
            f.cr.push_back(scene(w, h, i, 2));
        }
    }
    return f;
}

void configure(KtCoderColor& coder, const benchmark::State& state) {
    CoderMode mode = state.range(4) ? CoderMode::Classic : CoderMode::RateDistortion;
    // range(3) switches motion compensation, and range(4) picks classic decisions over
    // rate-distortion.
    coder.configure({15.0, 2.0, 2.0, true, 2, true, 32, state.range(3) != 0, mode});
    coder.set_pad(true);
}

std::vector<std::uint8_t> code(KtCoderColor& coder, const Frames& f, int i) {
    bool colour = !f.cb.empty();
    // Only frame 0 of each cycle is passed true as the last argument.
    return coder.code_color(f.y[i], colour ? f.cb[i] : ImagePlane{},
                            colour ? f.cr[i] : ImagePlane{}, i == 0);
}

// Averages bits per packet separately, split by the reference flag in the first byte: two
// reference packets of 1000 and 3000 bytes give bits_ref 16000.
void report_bits(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& packets) {
    double ref_bits = 0, diff_bits = 0;
    int refs = 0, diffs = 0;
    for (const auto& p : packets) {
        if (p.empty())
            continue;
        if (p[0] & kFlagReference) {
            ref_bits += 8.0 * p.size();
            ++refs;
        } else {
            diff_bits += 8.0 * p.size();
            ++diffs;
        }
    }
    state.counters["bits_ref"] = refs ? ref_bits / refs : 0;
    state.counters["bits_diff"] = diffs ? diff_bits / diffs : 0;
}

// Args: width, height, colour, motion compensation, classic decisions.
void BM_VideoEncode(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    Frames f = make_frames(w, h, state.range(2) != 0);
    KtCoderColor coder(tables());
    configure(coder, state);
    // There is one slot per frame index. Once 30 iterations have run, each slot holds that frame's
    // latest packet, so the bit counters cover one whole cycle.
    std::vector<std::vector<std::uint8_t>> packets(kCycle);
    int i = 0;
    for (auto _ : state) {
        packets[std::size_t(i)] = code(coder, f, i);
        benchmark::DoNotOptimize(packets[std::size_t(i)].data());
        i = (i + 1) % kCycle;
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    report_bits(state, packets);
}

void BM_VideoDecode(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    Frames f = make_frames(w, h, state.range(2) != 0);
    KtCoderColor coder(tables());
    configure(coder, state);
    std::vector<std::vector<std::uint8_t>> packets;
    for (int i = 0; i < kCycle; ++i)
        packets.push_back(code(coder, f, i));
    KtDecoderColor decoder(tables());
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = packets[i];
        if (!decoder.decode_packet(p.data(), p.size()))
            state.SkipWithError("packet did not decode");
        i = (i + 1) % packets.size();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Three sizes, each with colour, motion and classic on or off, give 24 argument sets.
void sizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{160, 120}, {320, 240}, {640, 480}})
        for (int colour : {0, 1})
            for (int motion : {0, 1})
                for (int classic : {0, 1})
                    b->Args({w, h, colour, motion, classic});
    b->ArgNames({"w", "h", "colour", "motion", "classic"});
}

} // namespace

BENCHMARK(BM_VideoEncode)->Apply(sizes);
BENCHMARK(BM_VideoDecode)->Apply(sizes);
BENCHMARK_MAIN();
