/*
 * Tests the bit-level coding of the video bitstream. BitWriter packs values most significant bit
 * first into 32-bit words stored little-endian, and BitReader reads only inside its byte range.
 * RunWriter and RunReader code flag maps as runs, motion vector values round-trip through their
 * variable-length codes, and the Huffman tables and block coder match libjpeg's defaults. Most
 * tests write with a BitWriter, then read the bytes back with a BitReader or compare them with a
 * stream built by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <vector>

#include "media/quant_tables.h"
#include "media/video_bitstream.h"

namespace kavox {
namespace {

std::vector<std::uint32_t> words(const BitWriter& w) {
    // Rebuilds the little-endian 32-bit words, dropping any trailing bytes short of a full word.
    // The last byte is cast to 32 bits before the shift so that a top bit of 1 does not shift into
    // the sign of an int.
    std::vector<std::uint32_t> out;
    const auto& b = w.bytes();
    for (std::size_t i = 0; i + 3 < b.size(); i += 4)
        out.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | std::uint32_t(b[i + 3]) << 24);
    return out;
}

struct Put {
    std::uint32_t value;
    int bits;
};

TEST(BitWriter, PacksMostSignificantFirstIntoLittleEndianWords) {
    struct Row {
        std::vector<Put> puts;
        std::vector<std::uint32_t> expected;
    };
    // A value fills the current word from the top down, and its remaining low bits spill into the
    // next word. For example, 0x3 in 30 bits sets bits 3 and 2 (0xc); 0xf then adds bits 1 and 0,
    // giving 0xf, and its last two ones start the next word as 0xc0000000. close pads a partly
    // filled word with zeros, but after an empty or exactly full word it adds one zero word.
    const std::vector<Row> table = {
        {{}, {0x00000000}},                                // closing an empty writer
        {{{0x1f, 5}}, {0xf8000000}},                       // table id in the top bits
        {{{0xdeadbeef, 32}}, {0xdeadbeef, 0}},             // full word, then the closing
        {{{0xffff, 16}, {0xffff, 16}}, {0xffffffff, 0}},   // filled exactly
        {{{0x3, 30}, {0xf, 4}}, {0x0000000f, 0xc0000000}}, // value split over two words
        {{{0x1ff, 4}}, {0xf0000000}},                      // only the low bits are written
        {{{1, 1}, {0, 1}, {1, 1}}, {0xa0000000}},
    };
    for (const Row& row : table) {
        BitWriter w;
        for (const Put& p : row.puts)
            w.put(p.value, p.bits);
        w.close();
        EXPECT_EQ(words(w), row.expected);
        EXPECT_EQ(w.bytes()[0], row.expected[0] & 0xff) << "little-endian storage";
    }
}

TEST(BitReader, StopsAtTheEndOfItsSection) {
    std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x00, 0xa0, 0x12};
    // The section ends after four bytes. 0xa0 is the top byte of the little-endian word
    // 0xa0000000, so the first three bits read 101, which is 5.
    BitReader r(bytes.data(), bytes.data() + 4);
    std::uint32_t v = 0;
    ASSERT_TRUE(r.get(3, v));
    EXPECT_EQ(v, 5u);
    ASSERT_TRUE(r.get(29, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(r.get(1, v)); // the fifth byte lies outside the section
    EXPECT_TRUE(r.failed());
}

TEST(RunMaps, RunLengthCodesAndRoundTrip) {
    // A run of n flags after the first bit uses the 2-, 6-, 12- or 25-bit form.
    struct Row {
        int run;
        int bits;
    };
    for (Row row :
         {Row{3, 2}, Row{4, 6}, Row{15, 6}, Row{16, 12}, Row{63, 12}, Row{64, 25}, Row{4800, 25}}) {
        BitWriter w;
        RunWriter runs(w);
        for (int i = 0; i < row.run; ++i)
            runs.put(true);
        runs.close();
        std::uint64_t first = words(w)[0];
        int total = 1 + row.bits;
        // The first bit is the flag 1, and the run field follows in its form. For run 15 in 6
        // bits, the top seven bits are 1 then 001111, which is 79 = (1 << 6) | 15.
        EXPECT_EQ(first >> (32 - total), (std::uint64_t{1} << row.bits) | unsigned(row.run))
            << "run " << row.run;
    }
    std::vector<bool> flags;
    // True for seven flags, then false for fourteen, repeating, so runs of both values alternate
    // across the map.
    for (int i = 0; i < 300; ++i)
        flags.push_back((i / 7) % 3 == 0 || i == 150);
    BitWriter w;
    RunWriter runs(w);
    for (bool f : flags)
        runs.put(f);
    runs.close();
    BitReader r(w.bytes().data(), w.bytes().data() + w.bytes().size());
    RunReader reader(r);
    for (bool f : flags) {
        bool got = false;
        ASSERT_TRUE(reader.get(got));
        EXPECT_EQ(got, f);
    }
}

TEST(RunMaps, ZeroRunIsRejected) {
    std::vector<std::uint8_t> zero_run = {0, 0, 0, 0x80, 0, 0, 0, 0}; // flag 1, then zeros
    // The word reads 0x80000000: the first flag is 1, followed by a run field of all zeros, which
    // the reader must refuse.
    BitReader r(zero_run.data(), zero_run.data() + zero_run.size());
    RunReader reader(r);
    bool f = false;
    EXPECT_FALSE(reader.get(f));
}

TEST(MotionVectors, H261CodesForEveryValue) {
    BitWriter w;
    encode_vector_value(w, -8);
    w.close();
    // The ten-bit code of -8 sits at the top of the first word, so shifting right by 22 leaves
    // only that code.
    EXPECT_EQ(words(w)[0] >> 22, 0b0000010111u);
    for (int v = -8; v <= 7; ++v) {
        BitWriter out;
        encode_vector_value(out, v);
        encode_vector_value(out, v + 16); // wrapped into -8..7
        out.close();
        BitReader r(out.bytes().data(), out.bytes().data() + out.bytes().size());
        int a = 99, b = 99;
        ASSERT_TRUE(decode_vector_value(r, a));
        ASSERT_TRUE(decode_vector_value(r, b));
        EXPECT_EQ(a, v);
        EXPECT_EQ(b, v);
    }
    // Thirty-two zero bits match no vector code, so decoding fails.
    std::vector<std::uint8_t> invalid = {0, 0, 0, 0};
    BitReader r(invalid.data(), invalid.data() + invalid.size());
    int v = 0;
    EXPECT_FALSE(decode_vector_value(r, v));
}

TEST(Huffman, TablesEqualTheLibraryDefaults) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (bool chroma : {false, true}) {
        for (bool ac : {false, true}) {
            // Index 0 is luma and 1 is chroma. libjpeg keeps the count of codes of length L in
            // bits[L] for L from 1 to 16, which is why i + 1 is used.
            JHUFF_TBL* t = ac ? cinfo.ac_huff_tbl_ptrs[chroma] : cinfo.dc_huff_tbl_ptrs[chroma];
            ASSERT_NE(t, nullptr);
            int n = 0;
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(huffman_counts(chroma, ac)[static_cast<std::size_t>(i)], t->bits[i + 1]);
                n += t->bits[i + 1];
            }
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(huffman_values(chroma, ac)[i], t->huffval[i]) << chroma << ac << i;
        }
    }
    jpeg_destroy_compress(&cinfo);
}

TEST(Huffman, BlocksRoundTripAndBadCodesFail) {
    BlockCoeffs a{}, b{};
    a[0] = 37;
    a[1] = -5;
    a[8] = 1023;
    a[63] = -1023; // needs runs of 16
    b[0] = -1023;
    BitWriter w;
    // pred carries the previous block's DC from one call to the next, so b's DC is coded relative
    // to a's. dpred must start at the same 0 to undo it.
    int pred = 0;
    encode_block(w, chroma_huffman(), a, pred);
    encode_block(w, chroma_huffman(), b, pred);
    w.close();
    BitReader r(w.bytes().data(), w.bytes().data() + w.bytes().size());
    BlockCoeffs got{};
    int dpred = 0;
    ASSERT_TRUE(decode_block(r, chroma_huffman(), got, dpred));
    EXPECT_EQ(got, a);
    ASSERT_TRUE(decode_block(r, chroma_huffman(), got, dpred));
    EXPECT_EQ(got, b);

    struct Bad {
        const char* why;
        std::vector<Put> bits;
    };
    const HuffmanSet luma = luma_huffman();
    auto code = [&](int symbol) { return Put{luma.ac.code(symbol), luma.ac.code_length(symbol)}; };
    // {0, 2} is the luma DC code for size zero, so the faults lie in the AC part. Three 0xf0 runs
    // of 16 plus 0xf1, which skips 15 and codes one term, reach index 64. Four 0xf0 runs end the
    // block on zeros.
    const std::vector<Bad> bad = {
        {"no AC code of all ones", {{0, 2}, {0xffff, 16}}},
        {"index past 63", {{0, 2}, code(0xf0), code(0xf0), code(0xf0), code(0xf1), code(0xf1)}},
        {"zero run ending the block", {{0, 2}, code(0xf0), code(0xf0), code(0xf0), code(0xf0)}},
        {"empty section", {}},
    };
    for (const Bad& row : bad) {
        BitWriter bw;
        for (const Put& p : row.bits)
            bw.put(p.value, p.bits);
        // No closing word: the section ends right after the bits (padded with ones).
        bw.put(0xffffffff, 31);
        const auto& bytes = bw.bytes();
        BitReader br(bytes.data(), bytes.data() + bytes.size());
        BlockCoeffs c{};
        int p = 0;
        EXPECT_FALSE(decode_block(br, luma, c, p)) << row.why;
    }
}

// Blocks written symbol by symbol by hand: DC size and magnitude, then (run, size) symbols with
// 16-zero runs, end-of-block only when zeros trail.
TEST(Huffman, BlocksCodeTheirSymbolsInZigzagOrder) {
    struct Case {
        const char* why;
        std::vector<std::pair<int, int>> terms; // zig-zag position, value
        std::vector<std::pair<int, int>> ac;    // expected AC symbols and values
    };
    // {63, 1}: the 62 zeros before it become three runs of 16 (0xf0) and a run of 14 with a size-1
    // term, 0xe1. There is no end-of-block because the block ends on a term. {17, 2}: sixteen
    // zeros give one 0xf0, then 0x02 and end-of-block.
    const std::vector<Case> cases = {
        {"DC only", {{0, 0}}, {{0x00, 0}}},
        {"DC and a negative first term", {{0, 37}, {1, -5}}, {{0x03, -5}, {0x00, 0}}},
        {"last term alone", {{63, 1}}, {{0xf0, 0}, {0xf0, 0}, {0xf0, 0}, {0xe1, 1}}},
        {"a run of exactly 16", {{17, 2}}, {{0xf0, 0}, {0x02, 2}, {0x00, 0}}},
        {"terms in three words",
         {{1, 1}, {2, -1}, {63, -1}},
         {{0x01, 1}, {0x01, -1}, {0xf0, 0}, {0xf0, 0}, {0xf0, 0}, {0xc1, -1}}},
    };
    const HuffmanSet luma = luma_huffman();
    // Counts the bits of the magnitude: 37 gives 6, -5 gives 3 and 0 gives 0.
    auto size_of = [](int v) {
        int size = 0;
        for (int m = v < 0 ? -v : v; m; m >>= 1)
            ++size;
        return size;
    };
    for (const Case& c : cases) {
        BlockCoeffs q{};
        // Terms are given by zig-zag position and stored in natural order.
        for (auto [zigzag, value] : c.terms)
            q[static_cast<std::size_t>(kZigzagToNatural[static_cast<std::size_t>(zigzag)])] =
                static_cast<std::int16_t>(value);
        BitWriter expected;
        int expected_bits = 0;
        auto put = [&](std::uint32_t code, int length, int value, int size) {
            expected.put(code, length);
            // Negative magnitudes are written as value - 1 in their low bits.
            if (size)
                expected.put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), size);
            expected_bits += length + size;
        };
        int dc_size = size_of(q[0]);
        put(luma.dc.code(dc_size), luma.dc.code_length(dc_size), q[0], dc_size);
        for (auto [symbol, value] : c.ac)
            put(luma.ac.code(symbol), luma.ac.code_length(symbol), value, symbol & 15);
        expected.close();

        BitWriter written;
        int pred = 0;
        encode_block(written, luma, q, pred);
        written.close();
        EXPECT_EQ(written.bytes(), expected.bytes()) << c.why;
        // With predictor 0, block_bits must count exactly the bits encode_block wrote, excluding
        // the closing word.
        EXPECT_EQ(block_bits(luma, q, 0), expected_bits) << c.why;
    }
}

} // namespace
} // namespace kavox
