/*
 * Checks the WAV reader, the writer and the random-access file reader. A helper builds a canonical
 * 44-byte mono PCM header from its fields, so each malformed case is the good file with one field
 * changed or one piece cut or spliced. The reader must refuse each such case with an error and no
 * samples. Writing what was read must reproduce the original file byte for byte, and WavWriter's
 * appends and silence must land in the file in call order. WavFileReader must clamp reads to the
 * samples present, skip a chunk placed before the data and give up on chunks beyond 64 KiB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "media/audio_wav.h"
#include "tests/media/audio_fixture.h"

using namespace kavox;

namespace {

// Lays out RIFF, the 16-byte fmt chunk and the data chunk header, little-endian. The RIFF size 36
// + data_bytes counts everything after its own field: 4 for WAVE, 24 for fmt and 8 for the data
// header.
std::string header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                   uint32_t data_bytes) {
    auto u32 = [](uint32_t v) {
        // Each char takes the low eight bits of the shifted value, least significant byte first.
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // Block align is bytes per frame, so 1 channel at 16 bits gives 2, and the byte rate rate *
    // align gives 16000 for 8000 Hz.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(tag) + u16(channels) +
           u32(rate) + u32(rate * align) + u16(align) + u16(bits) + "data" + u32(data_bytes);
}

TEST(AudioWav, RejectsMalformedHeadersCleanly) {
    const std::string good = header(1, 1, 8000, 16, 4) + "abcd";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the good file, offset 12 starts the fmt chunk, 16 is its length field, 20 the format tag
    // and 36 the data chunk. Each case cuts or splices at one of these.
    const Case cases[] = {
        {"empty", ""},
        {"not riff", "RIFX" + good.substr(4)},
        {"not wave", good.substr(0, 8) + "AVI " + good.substr(12)},
        {"cut inside the format", good.substr(0, 30)},
        {"stereo", header(1, 2, 8000, 16, 4) + "abcd"},
        {"8-bit", header(1, 1, 8000, 8, 4) + "abcd"},
        {"not PCM", header(3, 1, 8000, 16, 4) + "abcd"},
        {"zero rate", header(1, 1, 0, 16, 4) + "abcd"},
        {"format chunk too short",
         good.substr(0, 16) + std::string("\x0e\0\0\0", 4) + good.substr(20)},
        {"data before format", good.substr(0, 12) + good.substr(36)},
        {"no data chunk", good.substr(0, 36)},
    };
    for (const Case& c : cases) {
        WavAudio wav;
        std::string error;
        EXPECT_FALSE(read_wav_bytes(c.bytes, wav, error)) << c.name;
        // Every refusal must both give a reason and leave no samples behind.
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(wav.samples.empty()) << c.name;
    }
    WavAudio wav;
    std::string error;
    ASSERT_TRUE(read_wav_bytes(good, wav, error)) << error;
    // The four data bytes read as two little-endian samples: 'a','b' gives 0x6261 and 'c','d'
    // gives 0x6463.
    EXPECT_EQ(wav.samples, (std::vector<int16_t>{0x6261, 0x6463}));
    // A streamed file with an unset length keeps what is there, without a half sample.
    ASSERT_TRUE(read_wav_bytes(header(1, 1, 8000, 16, 0xffffffff) + "abc", wav, error));
    // Three bytes under a stated length of 0xffffffff give one whole sample, and the odd byte is
    // dropped.
    EXPECT_EQ(wav.samples.size(), 1u);
}

TEST(AudioWav, WritesWhatItReadsAndShippedSoundsLoad) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    std::string error;
    ASSERT_TRUE(write_wav_file("copy.wav", speech, error));
    // Writing what was read reproduces the recording byte for byte, header included.
    EXPECT_EQ(test::file_bytes("copy.wav"), test::file_bytes(test::audio_fixture("speech.wav")));
    for (const char* sound : {"zap.wav", "ringin.wav", "over.wav", "discon.wav"}) {
        WavAudio wav;
        // Each sound in the source tree's data folder must read as 8000 Hz with more than 400
        // samples, that is over 50 ms.
        std::string path = (std::filesystem::path(KAVOX_SOURCE_DIR) / "data" / sound).string();
        EXPECT_TRUE(read_wav_file(path, wav, error)) << sound << ": " << error;
        EXPECT_EQ(wav.sample_rate, 8000) << sound;
        EXPECT_GT(wav.samples.size(), 400u) << sound;
    }
}

TEST(AudioWav, WriterTakesAnEmptyAppendAsNothingWritten) {
    {
        WavWriter wav;
        ASSERT_TRUE(wav.open("empty.wav", 8000));
        std::vector<int16_t> none; // an empty vector's data() may be null
        EXPECT_TRUE(wav.append(none.data(), none.size()));
        const int16_t two[] = {1, -2};
        EXPECT_TRUE(wav.append(two, 2));
        EXPECT_TRUE(wav.append(nullptr, 0));
        // Only the two real samples count, and both empty appends succeed without adding anything.
        EXPECT_EQ(wav.samples_written(), 2u);
    }
    WavAudio back;
    std::string error;
    ASSERT_TRUE(read_wav_file("empty.wav", back, error)) << error;
    EXPECT_EQ(back.samples, (std::vector<int16_t>{1, -2}));
}

TEST(AudioWav, WriterWritesSilenceAsZeroSamplesWhereverItFalls) {
    {
        WavWriter wav;
        ASSERT_TRUE(wav.open("silence.wav", 8000));
        const int16_t two[] = {1, -2}, one[] = {5};
        EXPECT_TRUE(wav.append(two, 2));
        EXPECT_TRUE(wav.append_silence(3));
        EXPECT_TRUE(wav.append(one, 1));
        EXPECT_TRUE(wav.append_silence(0));
        EXPECT_TRUE(wav.append_silence(2)); // the last thing in the file
        // Silence past the largest data chunk a header can state is refused whole.
        EXPECT_FALSE(wav.append_silence(size_t{1} << 31));
        // 2 + 3 + 1 + 0 + 2 = 8 samples, and the refused silence adds none.
        EXPECT_EQ(wav.samples_written(), 8u);
    }
    // The 16 data bytes are the eight samples in append order, two bytes each, so silence written
    // last is still in the file and counted in the header's data length.
    std::string samples("\x01\x00\xfe\xff\0\0\0\0\0\0\x05\x00\0\0\0\0", 16);
    EXPECT_EQ(test::file_bytes("silence.wav"), header(1, 1, 8000, 16, 16) + samples);
}

} // namespace

// Reads are addressed by sample index, not byte offset.
TEST(AudioWav, FileReaderReadsSamplesWhereTheyAreWanted) {
    WavAudio speech = test::load_audio_fixture("speech.wav");
    std::string error;
    WavFileReader reader;
    ASSERT_TRUE(reader.open(test::audio_fixture("speech.wav"), error)) << error;
    EXPECT_EQ(reader.sample_rate(), 8000);
    ASSERT_EQ(reader.samples(), speech.samples.size());
    std::vector<int16_t> part(100, 7);
    ASSERT_EQ(reader.read(1000, part.data(), part.size()), 100u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), speech.samples.begin() + 1000));
    // Near the end only what is there is read; past the end nothing.
    size_t last = speech.samples.size() - 10;
    // Starting ten samples before the end, a request for 100 returns 10, and the last of them is
    // the final sample.
    EXPECT_EQ(reader.read(last, part.data(), part.size()), 10u);
    EXPECT_EQ(part[9], speech.samples.back());
    EXPECT_EQ(reader.read(speech.samples.size(), part.data(), part.size()), 0u);

    // A chunk before the samples is skipped; chunks reaching past the first 64 KiB are not
    // looked for.
    std::string list = "LIST" + std::string("\x04\0\0\0", 4) + "info";
    // The 12-byte LIST chunk goes in at offset 36, between the fmt chunk and the data chunk.
    std::string with_list = header(1, 1, 8000, 16, 4).insert(36, list) + "abcd";
    std::ofstream("list.wav", std::ios::binary) << with_list;
    ASSERT_TRUE(reader.open("list.wav", error)) << error;
    // Asking for 4 samples from a 4-byte data chunk returns 2, and the second is 'c','d' read
    // little-endian.
    ASSERT_EQ(reader.read(0, part.data(), 4), 2u);
    EXPECT_EQ(part[1], 0x6463);
    // The JUNK chunk carries a 65536-byte body, so its end lies past the first 64 KiB and the data
    // behind it is not found.
    std::string huge = "JUNK" + std::string("\0\0\x01\0", 4) + std::string(65536, 'j');
    std::ofstream("huge.wav", std::ios::binary)
        << header(1, 1, 8000, 16, 4).insert(36, huge) << "abcd";
    // Both the oversized chunk and a missing file make open fail.
    EXPECT_FALSE(reader.open("huge.wav", error));
    EXPECT_FALSE(reader.open("missing.wav", error));
}
