/*
 * Tests the raw-file video source and the picture reader it uses. FilePattern must accept a
 * printf-style pattern with exactly one integer field. FileAcquire must play the pictures a
 * pattern or list names in order, start again from the first, and report start and read failures
 * as error text. start_video_input must pass those failures on to the user, and read_picture_bytes
 * must turn PNM bytes into a BGR plane stored bottom row first. Tests write small PPM files into
 * the working directory and set settings().raw_files before building each FileAcquire from them.
 */
#include "media/raw_file_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/ui_hooks.h"
#include "media/picture_reader.h"
#include "media/video_input.h"
#include "values/settings.h"

namespace kavox {
namespace {

// A 2x1 raw PPM whose first red sample is `tag`.
void write_ppm(const std::string& name, int tag) {
    // Binary mode keeps the six sample bytes exactly as written.
    std::ofstream out(name, std::ios::binary);
    out << "P6\n2 1\n255\n";
    // Two RGB pixels; the first byte is the tag, and the other five are fixed.
    out.put(static_cast<char>(tag)).put(20).put(30).put(40).put(50).put(60);
}

int tag_of(const VideoFrame& f) {
    // The frame is stored as BGR with one row, so byte 2 of row 0 is the first pixel's red sample,
    // which is the tag write_ppm wrote.
    return f.rgb.row(0)[2];
}

TEST(FilePattern, AcceptsExactlyOneIntegerField) {
    struct Case {
        const char* pattern;
        bool ok;
        const char* name7;
    };
    // Widths and zero padding are accepted, and %% stands for one percent sign. A missing or
    // repeated field, a conversion other than d, %n, a flag such as -, a bare % and an oversized
    // width are all refused.
    const Case cases[] = {
        {"pic%d.ppm", true, "pic7.ppm"},
        {"pic%03d.ppm", true, "pic007.ppm"},
        {"%3d", true, "  7"},
        {"100%%/f%d", true, "100%/f7"},
        {"pic.ppm", false, ""},
        {"%d%d", false, ""},
        {"%s", false, ""},
        {"%n%d", false, ""},
        {"%x", false, ""},
        {"%99999999d", false, ""},
        {"%", false, ""},
        {"%-3d", false, ""},
    };
    for (const Case& c : cases) {
        std::optional<FilePattern> p = FilePattern::parse(c.pattern);
        ASSERT_EQ(p.has_value(), c.ok) << c.pattern;
        if (p) {
            EXPECT_EQ(p->name(7), c.name7) << c.pattern;
        }
    }
}

class RawFileSourceTest : public testing::Test {
protected:
    // Returns the raw-file settings that each FileAcquire is built from; changes apply to sources
    // constructed afterwards.
    RawFilesXfer& raw() { return settings().raw_files; }

    void use_pattern(const std::string& pattern) {
        // List mode goes off and pattern mode on, so start looks for files by pattern.
        raw().use_list_of_files = false;
        raw().use_pattern = true;
        raw().raw_files_pattern = pattern;
    }
};

TEST_F(RawFileSourceTest, PatternPlaysTenPicturesThenStartsAgain) {
    // The same ten frames must come out whether the pictures are preloaded at start or read on
    // demand.
    for (int preload : {0, 1}) {
        for (int i = 0; i < 10; ++i)
            write_ppm("f00" + std::to_string(i) + ".ppm", i);
        write_ppm("f011.ppm", 99); // after the gap at 010: not played
        use_pattern("f%03d.ppm");
        raw().preload = preload;
        FileAcquire source(raw());
        ASSERT_EQ(source.start(), 1) << source.error_text();
        EXPECT_EQ(source.is_live_device(), 0);
        ASSERT_EQ(source.files().size(), 10u);
        // Twelve reads from ten files: frames 10 and 11 carry tags 0 and 1, because the source
        // starts again from the first file.
        for (int i = 0; i < 12; ++i) {
            VideoFrame f;
            ASSERT_EQ(source.has_frame(), 1);
            ASSERT_EQ(source.get_frame(f), 1);
            EXPECT_EQ(tag_of(f), i % 10) << "frame " << i << " preload " << preload;
            EXPECT_EQ(f.flags, 0x204u);
            EXPECT_EQ(f.width, 2);
            EXPECT_EQ(f.cr.width, 2);
        }
    }
}

TEST_F(RawFileSourceTest, StartFailures) {
    struct Case {
        bool list;
        const char* spec;
        const char* error;
    };
    // list.txt names one existing and one missing file, and empty.txt holds only a blank line.
    std::ofstream("list.txt") << "a.ppm\nmissing.ppm\n";
    std::ofstream("empty.txt") << "\n";
    write_ppm("a.ppm", 1);
    // A blank list and a pattern that matches no file give the same text. A listed file that is
    // missing fails start and is named in the text.
    const Case cases[] = {
        {true, "nolist.txt", "can't open list of files"},
        {true, "empty.txt", "no files to read? check your file specs"},
        {true, "list.txt", "can't open file missing.ppm"},
        {false, "none%d.ppm", "no files to read? check your file specs"},
        {false, "%s%d", kBadPatternText},
    };
    for (const Case& c : cases) {
        raw().use_list_of_files = c.list;
        raw().use_pattern = !c.list;
        // Both spec fields get the same text; the mode flags decide which one start reads.
        raw().raw_files_list = c.spec;
        raw().raw_files_pattern = c.spec;
        FileAcquire source(raw());
        EXPECT_EQ(source.start(), 0) << c.spec;
        EXPECT_EQ(source.error_text(), c.error) << c.spec;
    }
}

TEST_F(RawFileSourceTest, UnreadablePictureIsSkippedWithAnErrorText) {
    write_ppm("a.ppm", 1);
    write_ppm("b.ppm", 2);
    // a.ppm still loads, so the \r before the line break is not kept in the name.
    std::ofstream("list.txt") << "a.ppm\r\nb.ppm\n";
    raw().raw_files_list = "list.txt";
    FileAcquire source(raw());
    ASSERT_EQ(source.start(), 1) << source.error_text();
    // The file is rewritten after start, so start's check passes but the later read of this
    // picture fails.
    std::ofstream("b.ppm") << "P6\n2 1\n255\nab"; // cut short after the start
    VideoFrame f;
    ASSERT_EQ(source.get_frame(f), 1);
    EXPECT_EQ(tag_of(f), 1);
    // The failed read of b.ppm still returns a frame, repeating a's picture, and leaves an error
    // text naming b.ppm.
    ASSERT_EQ(source.get_frame(f), 1);
    EXPECT_EQ(tag_of(f), 1);
    EXPECT_NE(source.error_text().find("can't read picture b.ppm"), std::string::npos);

    std::filesystem::remove("a.ppm");
    // With a.ppm removed as well, no picture can be read and get_frame returns 0.
    EXPECT_EQ(source.get_frame(f), 0);

    // With preloading on, start reads every listed file, so the removed a.ppm now makes start
    // fail.
    raw().preload = true;
    FileAcquire preloading(raw());
    EXPECT_EQ(preloading.start(), 0);
    EXPECT_NE(preloading.error_text().find("can't open file"), std::string::npos);
}

TEST_F(RawFileSourceTest, StartVideoInputShowsRawFileFailures) {
    std::string shown;
    // Captures the text start_video_input shows to the user so it can be compared.
    ui_hooks().user_message = [&](const std::string& text) {
        shown = text;
        return 1;
    };
    settings().video_input.select(VideoSource::RawFiles);
    use_pattern("x%d.ppm");
    EXPECT_EQ(start_video_input(true), 0);
    EXPECT_EQ(shown, "Raw file startup failure: no files to read? check your file specs");
    EXPECT_EQ(media_state().video_error, "no files to read? check your file specs");

    // Once a file matches the pattern, start succeeds and the source in media_state delivers that
    // picture.
    write_ppm("x0.ppm", 5);
    ASSERT_EQ(start_video_input(false), 1);
    ASSERT_NE(media_state().video_source, nullptr);
    VideoFrame f;
    EXPECT_EQ(media_state().video_source->get_frame(f), 1);
    EXPECT_EQ(tag_of(f), 5);
}

TEST(PictureReader, FormatsAndRowOrder) {
    struct Case {
        std::string bytes;
        std::vector<std::uint8_t> bgr; // bottom row first
    };
    const Case cases[] = {
        {"P1\n2 2\n1 0\n0 1\n", {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}}, // 1 is black
        {"P2\n1 2\n4\n4 2\n", {128, 128, 128, 255, 255, 255}},
        {"P3\n1 1\n255\n1 2 3\n", {3, 2, 1}},
        {std::string("P5\n2 1\n255\n\x10\x20", 13), {16, 16, 16, 32, 32, 32}},
        {std::string("P6\n1 1\n65535\n\xff\xff\x00\x00\x80\x00", 20), {128, 0, 255}},
    };
    for (const Case& c : cases) {
        ImagePlane p;
        std::string error;
        ASSERT_TRUE(read_picture_bytes(c.bytes, PictureLimits{}, p, error)) << c.bytes << error;
        EXPECT_EQ(p.pixels, c.bgr) << c.bytes;
    }
}

TEST(PictureReader, BadFilesFailWithoutEndingTheProcess) {
    // Empty, unknown, truncated, oversized (4097 in one dimension), overflowing, zero-maxval and
    // P7 inputs must each return false, set an error and leave the plane empty.
    const std::string cases[] = {
        "",
        "hello",
        "P6\n",
        "P5\n4097 1\n255\n",
        "P5\n1 4097\n255\n",
        "P6\n99999999 99999999\n255\n",
        "P5\n2 2\n255\nab",
        "P5\n2 2\n0\nabcd",
        "P7\nWIDTH 1\n",
    };
    for (const std::string& bytes : cases) {
        ImagePlane p;
        std::string error;
        EXPECT_FALSE(read_picture_bytes(bytes, PictureLimits{}, p, error)) << bytes;
        EXPECT_FALSE(error.empty()) << bytes;
        EXPECT_TRUE(p.empty()) << bytes;
    }
}

TEST(PictureReader, LargePicturesKeepTheirTopLeftPart) {
    // Only the top-left 640 by 480 area holds 7 (top row) or 1; everything outside holds 200. A
    // count of zero 200s therefore shows the rest was dropped.
    std::string bytes = "P5\n700 500\n255\n";
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 700; ++x)
            bytes += static_cast<char>(y < 480 && x < 640 ? (y == 0 ? 7 : 1) : 200);
    ImagePlane p;
    std::string error;
    // The limits allow at most 640 by 480, smaller than the 700 by 500 file.
    ASSERT_TRUE(read_picture_bytes(bytes, PictureLimits{1, 640, 480}, p, error)) << error;
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.row(479)[0], 7); // the file's top row is the last row
    EXPECT_EQ(std::count(p.pixels.begin(), p.pixels.end(), 200), 0);
}

TEST(TestPicture, ShippedFileOrFallback) {
    // Without a readable file, load_test_picture returns false but still leaves an 80 by 60
    // picture. The shipped chimp.pgm gives 160 by 120 with one channel.
    EXPECT_FALSE(load_test_picture("chimp.pgm"));
    EXPECT_EQ(media_state().test_picture.width, 80);
    EXPECT_EQ(media_state().test_picture.height, 60);

    std::filesystem::path shipped =
        std::filesystem::path(KAVOX_SOURCE_DIR) / "data" /
        "chimp.pgm";
    EXPECT_TRUE(load_test_picture(shipped.string()));
    EXPECT_EQ(media_state().test_picture.width, 160);
    EXPECT_EQ(media_state().test_picture.height, 120);
    EXPECT_EQ(media_state().test_picture.channels, 1);
}

} // namespace
} // namespace kavox
