/*
 * Exports recorded ".qlm" messages to standard files with export_recording. Sound goes into one 8
 * kHz mono 16-bit WAV, and each decodable picture becomes a numbered PPM. Recordings are assembled
 * from the hand_recording builders, written to the working folder, exported, and the output bytes
 * checked directly. The tests cover placing sound buffers by sequence counter or by time stamp,
 * capping silence, decoding fragmented VP8 pictures, stopping at a damaged record, and refusing to
 * overwrite files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/vp8_packets.h"
#include "messages/recording_export.h"
#include "tests/support/hand_recording.h"

namespace kavox {
namespace {

namespace fs = std::filesystem;

using testing_support::header_record;
using testing_support::picture_record;
using testing_support::raw_sound_record;
using testing_support::record_bytes;
using testing_support::vp8_frames;

// Builds one 640-sample buffer as a sawtooth that repeats every 50 samples, so buffers with
// different arguments can be told apart sample by sample.
std::vector<int16_t> buffer_of(int16_t first, int16_t step) {
    std::vector<int16_t> b(640);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<int16_t>(first + step * static_cast<int>(i % 50));
    return b;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Assembles a 32-bit little-endian value, the byte order of the WAV header fields. The top byte is
// cast to uint32_t before the shift by 24.
uint32_t le32_at(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) |
                                 static_cast<uint8_t>(s[at + 1]) << 8 |
                                 static_cast<uint8_t>(s[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

// Samples start after the 44-byte header, two little-endian bytes each.
int16_t wav_sample(const std::string& wav, size_t index) {
    size_t at = 44 + 2 * index;
    return static_cast<int16_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1])
                                                                    << 8);
}

TEST(RecordingExport, SoundIsPlacedBySequenceWithRepeatsDroppedAndGapsSilent) {
    std::vector<int16_t> first = buffer_of(-3000, 100), third = buffer_of(500, -7);
    // Counters 0, 0 again, 2, then 1 late. The repeated 0 and the late 1 are both left out, and
    // the gap at 1 becomes one buffer of zeros.
    write_file("a.qlm", header_record() + raw_sound_record(first, 0) + raw_sound_record(buffer_of(9, 9), 0, true) +
                            raw_sound_record(third, 2) + raw_sound_record(buffer_of(1, 1), 1));
    RecordingFiles out;
    std::string error;
    ASSERT_TRUE(export_recording("a.qlm", "msg", RecordingTiming::counters, out, error)) << error;
    EXPECT_EQ(out.sound, "msg.wav");
    EXPECT_TRUE(out.pictures.empty());
    EXPECT_EQ(out.samples, 3u * 640);

    std::string wav = read_file("msg.wav");
    ASSERT_EQ(wav.size(), 44u + 3 * 1280);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size is 36 plus the data size. The byte rate 16000 is 8000 samples a second times 2
    // bytes.
    EXPECT_EQ(le32_at(wav, 4), 36u + 3 * 1280);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32_at(wav, 16), 16u);
    EXPECT_EQ(le32_at(wav, 20), 1u | 1u << 16); // PCM, one channel
    EXPECT_EQ(le32_at(wav, 24), 8000u);
    EXPECT_EQ(le32_at(wav, 28), 16000u);
    EXPECT_EQ(le32_at(wav, 32), 2u | 16u << 16); // 2 bytes a frame, 16 bits a sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32_at(wav, 40), 3u * 1280);
    for (size_t i = 0; i < 640; ++i) {
        ASSERT_EQ(wav_sample(wav, i), first[i]) << i;
        ASSERT_EQ(wav_sample(wav, 640 + i), 0) << i; // the lost buffer 1
        ASSERT_EQ(wav_sample(wav, 1280 + i), third[i]) << i;
    }
}

TEST(RecordingExport, AHugeSequenceJumpBecomesOneMinuteOfSilence) {
    // Jumping to sequence 0xfffffff0 would mean billions of missing buffers, but the silence is
    // capped at 60 * 8000 samples. The total is 640 + 480000 + 640.
    write_file("a.qlm", header_record() + raw_sound_record(buffer_of(1, 1), 0) + raw_sound_record(buffer_of(2, 2), 0xfffffff0u));
    RecordingFiles out;
    std::string error;
    ASSERT_TRUE(export_recording("a.qlm", "msg", RecordingTiming::counters, out, error)) << error;
    EXPECT_EQ(out.samples, 640u + 60 * 8000 + 640);
}

// A sender whose counters stand still: by counters every buffer after the first is a
// repeat; by stamps (80 ms a buffer) each finds its place.
TEST(RecordingExport, StampTimingPlacesBuffersWhoseCountersStandStill) {
    auto at = [](int16_t level, int32_t time) {
        return record_bytes(std::string(1280, static_cast<char>(level)), 16, 3, 7, time);
    };
    // Stamps 5000, 5080 and 5240 land on slots 0, 1 and 3 at 80 ms a slot. The 4000 stamp is
    // earlier than the first and adds nothing, which gives four slots.
    write_file("a.qlm", header_record() + at(1, 5000) + at(2, 5080) + at(3, 5240) + at(4, 4000));
    struct Case {
        RecordingTiming timing;
        uint64_t samples;
    };
    // Each run removes msg.wav first because export refuses to overwrite. The file checked
    // afterwards comes from the stamps run.
    for (Case c : {Case{RecordingTiming::counters, 640}, Case{RecordingTiming::stamps, 4 * 640}}) {
        std::filesystem::remove("msg.wav");
        RecordingFiles out;
        std::string error;
        ASSERT_TRUE(export_recording("a.qlm", "msg", c.timing, out, error)) << error;
        EXPECT_EQ(out.samples, c.samples);
    }
    std::string wav = read_file("msg.wav");
    ASSERT_EQ(wav.size(), 44u + 4 * 1280);
    // A payload of bytes 0x02 reads back as the sample 0x0202.
    EXPECT_EQ(wav_sample(wav, 640), 0x0202);
    EXPECT_EQ(wav_sample(wav, 1280), 0); // nothing was stamped 5160
    EXPECT_EQ(wav_sample(wav, 1920), 0x0303);
}

TEST(RecordingExport, PicturesBecomePpmFilesOfTheRecordedSize) {
    auto frames = vp8_frames(3, 160, 120);
    // The second frame travels as fragments, as a call's datagrams carry it.
    auto fragments = vp8_fragments(frames[1], frames[1].size() / 2 + 8);
    ASSERT_GE(fragments.size(), 2u);
    std::string bytes = header_record() + picture_record(frames[0], 100) + raw_sound_record(buffer_of(1, 1), 0);
    for (const auto& f : fragments)
        bytes += picture_record(f, 200);
    // A DCT packet that does not decode shows nothing and numbers nothing.
    bytes += picture_record({0x80, 1, 2, 3}, 250) + picture_record(frames[2], 300);
    write_file("a.qlm", bytes);

    RecordingFiles out;
    std::string error;
    ASSERT_TRUE(export_recording("a.qlm", "m", RecordingTiming::counters, out, error)) << error;
    ASSERT_EQ(out.pictures,
              (std::vector<std::string>{"m-00001.ppm", "m-00002.ppm", "m-00003.ppm"}));
    for (const std::string& name : out.pictures) {
        std::string ppm = read_file(name);
        std::string head = "P6\n160 120\n255\n";
        ASSERT_EQ(ppm.substr(0, head.size()), head) << name;
        EXPECT_EQ(ppm.size(), head.size() + 160 * 120 * 3) << name;
    }
    // The one sound buffer between the pictures is exported alongside them, so 640 samples.
    EXPECT_EQ(out.samples, 640u);
}

TEST(RecordingExport, ADamagedRecordEndsTheRecordingAndKeepsWhatCameBefore) {
    std::string cut = raw_sound_record(buffer_of(5, 5), 1);
    // Cutting three bytes makes the last record incomplete. Export still succeeds, keeping only
    // the first buffer.
    cut.resize(cut.size() - 3);
    write_file("a.qlm", header_record() + raw_sound_record(buffer_of(1, 1), 0) + cut);
    RecordingFiles out;
    std::string error;
    ASSERT_TRUE(export_recording("a.qlm", "msg", RecordingTiming::counters, out, error)) << error;
    EXPECT_EQ(out.samples, 640u);
    EXPECT_EQ(read_file("msg.wav").size(), 44u + 1280);
}

TEST(RecordingExport, NeverWritesOverAnExistingFile) {
    write_file("a.qlm", header_record() + raw_sound_record(buffer_of(1, 1), 0));
    write_file("msg.wav", "mine");
    RecordingFiles out;
    std::string error;
    // An existing msg.wav makes the export fail with an error message, and the file is left as it
    // was.
    EXPECT_FALSE(export_recording("a.qlm", "msg", RecordingTiming::counters, out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file("msg.wav"), "mine");
    // A missing input file also makes the export fail.
    EXPECT_FALSE(export_recording("missing.qlm", "other", RecordingTiming::counters, out, error));
}

} // namespace
} // namespace kavox
