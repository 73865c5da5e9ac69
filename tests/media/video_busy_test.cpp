/*
 * Checks the busy mark that KtCoderColor and KtDecoderColor hold while they work. A display sink
 * whose show calls back into the same coder or decoder must end the process with code 1 and a
 * fatal message. Every return from code_color or decode_packet, including empty results and
 * malformed input, must leave is_busy false so the next call works. test::show_on attaches the
 * sink through a DisplayRegistry so that coding or decoding draws to it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "video_fixture.h"

namespace kavox {
namespace {

using Packet = std::vector<std::uint8_t>;

// A panel whose drawing runs the caller's code again, as a window toolkit that processes its
// pending messages while drawing can.
class ReenteringSink : public DisplaySink {
public:
    explicit ReenteringSink(std::function<void()> again) : again_(std::move(again)) {}
    // Drawing runs the caller's code, so a coder drawing its preview is entered again while still
    // marked busy.
    void show(const ImagePlane&) override { again_(); }

private:
    std::function<void()> again_;
};

Packet code_scene(KtCoderColor& coder, int frame) {
    return coder.code_color(test::scene(64, 48, frame, 2, 0), test::scene(64, 48, frame, 2, 1),
                            test::scene(64, 48, frame, 2, 2), false);
}

TEST(BusyFlagDeathTest, CoderReenteredFromItsPreviewStops) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    // The inner call runs while the outer call is still drawing its preview.
    ReenteringSink sink([&] { code_scene(coder, 1); });
    DisplayRegistry displays;
    test::show_on(coder, sink, displays);
    // EXPECT_EXIT runs the call in a child process, which must exit with code 1 and print the
    // fatal message.
    EXPECT_EXIT(code_scene(coder, 0), ::testing::ExitedWithCode(1),
                "kavox: fatal: color code busy");
}

TEST(BusyFlagDeathTest, DecoderReenteredFromItsPanelStops) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    Packet packet = code_scene(coder, 0);
    KtDecoderColor decoder(tables);
    ReenteringSink sink([&] { decoder.decode_packet(packet.data(), packet.size()); });
    DisplayRegistry displays;
    test::show_on(decoder, sink, displays);
    EXPECT_EXIT(decoder.decode_packet(packet.data(), packet.size()), ::testing::ExitedWithCode(1),
                "kavox: fatal: decode color busy");
}

// Every way out of a call clears the busy mark: the next call is coded normally.
TEST(BusyFlag, ClearedOnEveryReturnOfTheCoder) {
    struct Case {
        const char* name;
        std::function<Packet(KtCoderColor&)> call;
        bool gives_packet;
    };
    // Only the first case returns a packet. Preview-only mode, a 4 by 4 picture and an unknown
    // fixed policy each return an empty one, yet must still clear the mark.
    const Case cases[] = {
        {"packet", [](KtCoderColor& c) { return code_scene(c, 0); }, true},
        {"preview only",
         [](KtCoderColor& c) {
             c.preview_only = true;
             Packet p = code_scene(c, 0);
             c.preview_only = false;
             return p;
         },
         false},
        {"picture too small",
         [](KtCoderColor& c) {
             return c.code_color(ImagePlane(4, 4, 1), ImagePlane(4, 4, 1), ImagePlane(4, 4, 1),
                                 false);
         },
         false},
        {"policy missing",
         [](KtCoderColor& c) {
             c.set_fixed_policy("no such policy");
             Packet p = code_scene(c, 0);
             c.set_fixed_policy("");
             return p;
         },
         false},
    };
    QuantTables tables = test::shipped_tables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KtCoderColor coder(tables);
        RecordingSink sink;
        DisplayRegistry displays;
        test::show_on(coder, sink, displays);
        // After each case the coder must be idle and must code the next frame into a non-empty
        // packet.
        EXPECT_EQ(c.call(coder).empty(), !c.gives_packet);
        EXPECT_FALSE(coder.is_busy());
        EXPECT_FALSE(code_scene(coder, 1).empty());
        EXPECT_FALSE(coder.is_busy());
    }
}

TEST(BusyFlag, ClearedAfterGoodAndMalformedPackets) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    const Packet good = code_scene(coder, 0);
    Packet bad_table = good;
    // 31 << 3 is 248, which puts 31 above the byte's three low bits.
    bad_table[23] = 31 << 3; // no table has id 31
    // A good packet, three zero bytes, a packet cut to 30 bytes and one with the bad table id.
    // Whatever the first packet does, the good one after it must decode and be shown exactly once.
    const Packet cases[] = {good, Packet(3, 0), Packet(good.begin(), good.begin() + 30), bad_table};
    for (const Packet& first : cases) {
        SCOPED_TRACE(first.size());
        KtDecoderColor decoder(tables);
        RecordingSink sink;
        DisplayRegistry displays;
        test::show_on(decoder, sink, displays);
        decoder.decode_packet(first.data(), first.size());
        EXPECT_FALSE(decoder.is_busy());
        int shown = sink.count();
        EXPECT_TRUE(decoder.decode_packet(good.data(), good.size()));
        EXPECT_FALSE(decoder.is_busy());
        EXPECT_EQ(sink.count(), shown + 1);
    }
}

} // namespace
} // namespace kavox
