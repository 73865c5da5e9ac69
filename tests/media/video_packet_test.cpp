/*
 * Checks the byte layout of coded frame packets and how the decoder treats damaged ones. The
 * header holds big-endian 16-bit section offsets, so the tests read section sizes as differences
 * between offsets. A Stream fixture codes a short sequence and keeps each packet beside the
 * coder's own reference pictures. Each malformed case damages a valid packet, feeds it between a
 * good reference packet and the good next packet, and checks that the decoder neither shows nor
 * changes a picture. A hand-assembled one-block packet checks how far a motion vector may reach.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "media/video_bitstream.h"
#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"
#include "video_fixture.h"

namespace kavox {
namespace {

using Packet = std::vector<std::uint8_t>;

// Reads a 16-bit header field stored high byte first; for example bytes 0x00 0x14 give 20.
unsigned at16(const Packet& p, std::size_t i) {
    return unsigned(p[i]) << 8 | p[i + 1];
}
// Writes v in the same high-byte-first order that at16 reads, keeping only its low 16 bits.
void set16(Packet& p, std::size_t i, unsigned v) {
    p[i] = std::uint8_t(v >> 8);
    p[i + 1] = std::uint8_t(v);
}

// Codes `frames` frames of 160x120 and keeps, after each one, the packet and the coder's luma and
// Cb references, so a test can compare the decoder's output frame by frame.
struct Stream {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder{tables};
    std::vector<Packet> packets;
    std::vector<ImagePlane> luma_refs, cb_refs;

    // still: a smooth picture, coded so closely that nothing changes after the first frame,
    // with the classic decisions, whose motion detection skips every unchanged block (the
    // rate-distortion decisions may still refine a still picture).
    Stream(bool colour, int frames, bool still = false) {
        // `still` picks the classic decisions, whose motion detection the still-scene layout test
        // depends on.
        coder.configure({15.0, 2.0, 2.0, true, 2, true, 32, true,
                         still ? CoderMode::Classic : CoderMode::RateDistortion});
        // The ramp runs from 60 up to 60 + 79 + 39 = 178, so it fits in a byte without wrapping.
        ImagePlane smooth(160, 120, 1);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                smooth.row(y)[x] = std::uint8_t(60 + x / 2 + y / 3);
        for (int f = 0; f < frames; ++f) {
            ImagePlane cb, cr;
            // Grey streams pass empty Cb and Cr planes, so their packets carry no chroma tail.
            if (colour) {
                cb = test::scene(160, 120, f, 2, 1);
                cr = test::scene(160, 120, f, 2, 2);
            }
            packets.push_back(coder.code_color(still ? smooth : test::scene(160, 120, f, 2, 0),
                                               std::move(cb), std::move(cr), false));
            // References are taken right after each frame is coded, because the next frame changes
            // them.
            luma_refs.push_back(coder.luma_reference());
            cb_refs.push_back(coder.cb_reference());
        }
    }
};

TEST(FramePacket, ReferenceThenStillSceneLayout) {
    Stream s(false, 2, true);
    const Packet& ref = s.packets[0];
    ASSERT_GE(ref.size(), kPacketHeaderBytes);
    EXPECT_EQ(ref[0], kFlagReference | kFlagRunLengthMaps);
    EXPECT_EQ(at16(ref, 2), 20u);
    // 120 rows are cut to 112, the nearest multiple of 16 below, and 112 / 8 gives 14 block rows.
    EXPECT_EQ(at16(ref, 4), 14u) << "120 rows cut to a multiple of 16";
    // The header word at offset 16 marks where the luma part ends; zero means no chroma follows.
    EXPECT_EQ(at16(ref, 16), 0u) << "grey packets have no chroma tail";
    // Table section: the luma id of "better-yet" (6) in the top bits, one word.
    EXPECT_EQ(at16(ref, 8), 24u);
    // The 5-bit table id sits in the top bits of byte 23, the high byte of the table word when
    // words are read least-significant byte first, as the skip word is read below.
    EXPECT_EQ(ref[23], 6 << 3);
    // Reference frames send one zero word per map.
    EXPECT_EQ(at16(ref, 6) - at16(ref, 8), 4u);
    EXPECT_EQ(at16(ref, 12) - at16(ref, 10), 4u);
    EXPECT_EQ(at16(ref, 14) - at16(ref, 12), 4u);
    // The last map runs to the end of the packet, so its size is measured from the packet length.
    EXPECT_EQ(ref.size() - at16(ref, 14), 4u);

    const Packet& still = s.packets[1];
    EXPECT_EQ(still[0], kFlagRunLengthMaps);
    // Every block skipped: the coefficient section is one closing word and the skip map is
    // the flag 1 and one 13-bit run of all 280 blocks.
    EXPECT_EQ(at16(still, 10) - at16(still, 6), 4u);
    ASSERT_EQ(at16(still, 14) - at16(still, 12), 4u);
    // The skip map is a single 32-bit word here, assembled from four bytes with the lowest first.
    std::size_t skip = at16(still, 12);
    std::uint32_t word = still[skip] | still[skip + 1] << 8 | still[skip + 2] << 16 |
                         std::uint32_t(still[skip + 3]) << 24;
    // The top 26 bits must hold a set bit 25 and the run 280 in the low bits; 280 = 20 x 14
    // blocks, the whole picture.
    EXPECT_EQ(word >> (32 - 26), (1u << 25) | 280u);
}

TEST(FramePacket, FewCoefficientsEndEveryBlockEarly) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    // A limit of 4 coefficients should leave zigzag positions 4 to 63 empty in every block.
    coder.configure({15.0, 2.0, 2.0, true, 2, true, 4, false});
    // 64x48 gives 8 x 6 = 48 luma blocks, which the loop below decodes one by one.
    Packet p = coder.code_color(test::scene(64, 48, 0, 0, 0), {}, {}, true);
    auto layout = parse_packet_layout(p.data(), p.size());
    ASSERT_TRUE(layout);
    BitReader r(p.data() + layout->luma.coeffs.begin, p.data() + layout->luma.coeffs.end);
    int pred = 0;
    int with_ac = 0;
    for (int b = 0; b < 8 * 6; ++b) {
        BlockCoeffs c{};
        // `pred` carries the DC predictor from block to block, so blocks must be decoded in raster
        // order with one shared value.
        ASSERT_TRUE(decode_block(r, luma_huffman(), c, pred));
        for (int k = 4; k < 64; ++k)
            EXPECT_EQ(c[std::size_t(kZigzagToNatural[std::size_t(k)])], 0) << b << " " << k;
        // Counts blocks with a nonzero low AC term, which shows the limit did not also remove
        // every AC coefficient.
        with_ac += c[1] != 0 || c[8] != 0 || c[16] != 0;
    }
    EXPECT_GT(with_ac, 0);
}

TEST(FramePacket, ChromaTailAndQuarterFlag) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    coder.set_chroma_mode(kChromaQuarter);
    Packet p = coder.code_color(test::scene(160, 120, 0, 0, 0), test::scene(160, 120, 0, 0, 1),
                                test::scene(160, 120, 0, 0, 2), false);
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(p[0] & kFlagQuarterChroma);
    // The chroma tail begins where the luma part ends; its first word is the Cr offset.
    unsigned luma_end = at16(p, 16);
    ASSERT_GT(luma_end, 0u);
    unsigned cr = at16(p, luma_end);
    // Cb data lies between the Cr offset word and the Cr offset, so this checks that Cb is not
    // empty.
    EXPECT_GT(cr, luma_end + 2);
    EXPECT_LT(cr, p.size());
}

// Each case damages a valid packet; the decoder shows nothing, keeps its pictures, and the
// next packet of the stream still decodes to the coder's pictures.
TEST(MalformedPackets, GiveNoPictureAndLeaveTheStreamDecodable) {
    // Three colour frames: packet 0 is the reference and packet 1 the one each case damages.
    Stream s(true, 3);
    ASSERT_FALSE(s.packets[1].empty());
    const Packet good = s.packets[1];
    // Offsets in the chroma tail are taken from the undamaged packet, since some cases change or
    // cut it.
    const std::size_t luma_end = at16(good, 16);
    struct Case {
        const char* name;
        std::function<void(Packet&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty", [](Packet& p) { p.clear(); }},
        {"three bytes", [](Packet& p) { p.resize(3); }},
        {"header cut", [](Packet& p) { p.resize(19); }},
        {"cut inside the luma part", [&](Packet& p) { p.resize(luma_end - 3); }},
        {"cut inside the chroma", [](Packet& p) { p.resize(p.size() - 8); }},
        {"block width 81", [](Packet& p) { set16(p, 2, 81); }},
        {"block height 0", [](Packet& p) { set16(p, 4, 0); }},
        {"block height 61", [](Packet& p) { set16(p, 4, 61); }},
        {"offsets out of order", [](Packet& p) { set16(p, 6, at16(p, 10) + 4); }},
        {"offset past the end", [](Packet& p) { set16(p, 14, 0xfff0); }},
        {"luma part past the end", [](Packet& p) { set16(p, 16, 0xfff0); }},
        {"Cr offset before Cb", [&](Packet& p) { set16(p, luma_end, 3); }},
        {"Cr offset past the end", [&](Packet& p) { set16(p, luma_end, 0xffff); }},
        {"unknown table id", [](Packet& p) { p[23] = 31 << 3; }},
        {"chroma table missing", [](Packet& p) { p[23] = 9 << 3; }},
        {"maps not run-length coded", [](Packet& p) { p[0] &= ~kFlagRunLengthMaps; }},
        {"no-prediction flag", [](Packet& p) { p[0] |= kFlagNoPrediction; }},
        {"invalid Huffman codes",
         [](Packet& p) { std::fill(p.begin() + at16(p, 6), p.begin() + at16(p, 10), 0xff); }},
        {"zero run in the skip map",
         [](Packet& p) { std::fill(p.begin() + at16(p, 12), p.begin() + at16(p, 14), 0); }},
        {"empty motion map", [](Packet& p) { set16(p, 6, at16(p, 8)); }},
        {"Cb data garbage", [&](Packet& p) {
             // Cb bytes start two bytes after the luma end, just past the Cr offset word.
             std::fill(p.begin() + long(luma_end) + 2, p.begin() + at16(p, luma_end), 0xff);
         }}};
    for (const Case& c : cases) {
        // A fresh decoder and sink for each case keep one case's damage from affecting the next.
        KtDecoderColor decoder(s.tables);
        RecordingSink sink;
        DisplayRegistry displays;
        displays.add(3, &sink);
        decoder.attach_displays(&displays);
        decoder.set_display_id(3);
        // The reference packet shows exactly one picture, so a count of 1 afterwards means the
        // damaged packet showed none.
        ASSERT_TRUE(decoder.decode_packet(s.packets[0].data(), s.packets[0].size()));
        Packet bad = good;
        c.damage(bad);
        EXPECT_FALSE(decoder.decode_packet(bad.data(), bad.size())) << c.name;
        EXPECT_EQ(sink.count(), 1) << c.name;
        // The failed packet must leave the decoded luma equal to the first reference picture.
        EXPECT_EQ(decoder.luma().pixels, s.luma_refs[0].pixels) << c.name;
        // The good packet has to decode against the untouched reference and match the coder's
        // second frame.
        ASSERT_TRUE(decoder.decode_packet(good.data(), good.size())) << c.name;
        EXPECT_EQ(decoder.luma().pixels, s.luma_refs[1].pixels) << c.name;
        EXPECT_EQ(decoder.cb().pixels, s.cb_refs[1].pixels) << c.name;
    }
}

// A hand-made packet of one 8x8 block sent as a motion block.
Packet one_motion_block(int dy, int dx) {
    BitWriter table, motion, coeffs, vectors, skip, prediction;
    // Table id 6 in 5 bits, the same id the layout test reads from the table word.
    table.put(6, 5);
    RunWriter skip_runs(skip), motion_runs(motion), prediction_runs(prediction);
    // The single block is sent rather than skipped, and it is marked as a motion block.
    skip_runs.put(false);
    motion_runs.put(true);
    encode_vector_value(vectors, dy);
    encode_vector_value(vectors, dx);
    int pred = 0;
    // An all-zero residual makes the decoded block equal to the area the vector points at.
    encode_block(coeffs, luma_huffman(), BlockCoeffs{}, pred);
    for (BitWriter* w : {&table, &coeffs, &vectors})
        w->close();
    skip_runs.close();
    motion_runs.close();
    // The prediction map stays empty because motion blocks read no prediction flag.
    prediction_runs.close();
    LumaSectionBytes sections{{&table.bytes(), &motion.bytes(), &coeffs.bytes(), &vectors.bytes(),
                               &skip.bytes(), &prediction.bytes()}};
    // One block wide and one high gives an 8x8 picture; no chroma sections are passed.
    return *assemble_packet(kFlagRunLengthMaps, 1, 1, sections, nullptr, nullptr);
}

TEST(MalformedPackets, VectorLeavingThePictureIsRefused) {
    QuantTables tables = test::shipped_tables();
    KtDecoderColor decoder(tables);
    Packet outside = one_motion_block(0, 0);
    // Vector values (0, 0) must be refused on the decoder's first packet.
    EXPECT_FALSE(decoder.decode_packet(outside.data(), outside.size()));
    // The same block without displacement decodes against a fresh mid-grey picture.
    Packet inside = one_motion_block(4, 4);
    ASSERT_TRUE(decoder.decode_packet(inside.data(), inside.size()));
    // The fresh decoder's picture is all 128, and the zero residual leaves all 64 pixels at 128.
    EXPECT_EQ(decoder.luma().pixels, std::vector<std::uint8_t>(64, 128));
}

} // namespace
} // namespace kavox
