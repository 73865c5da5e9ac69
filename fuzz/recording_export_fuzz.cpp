#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_workdir.h"
#include "media/audio_format.h"
#include "messages/recording_export.h"

// Exports arbitrary bytes as a recorded attachment. The first byte picks the timing. The
// sound stays within what the records can make, at most one minute of silence and one
// decoded payload per record, and there is at most one picture per record.
//
// Only the first kMaxInput bytes are read: that is room for dozens of records and payloads
// long enough for every path of the export, while a full-length input decoded hundreds of
// sound frames and wrote minutes of silence (the decoders have targets of their own).
namespace {

using namespace kavox;

constexpr size_t kRecordOverheadBytes = 18;
constexpr uint64_t kMaxSamplesPerRecord = 60 * kAudioSampleRate + 256 * 1024;
constexpr size_t kMaxInput = 1024;

const std::string& scratch() {
    static const std::string dir = fuzzing::make_fuzz_workdir();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size = std::min(size, kMaxInput);
    const std::string& dir = scratch();
    std::string input = dir + "/in.qlm";
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    RecordingFiles out;
    std::string error;
    RecordingTiming timing = data[0] & 1 ? RecordingTiming::stamps : RecordingTiming::counters;
    export_recording(input, dir + "/out", timing, out, error);
    uint64_t records = size / kRecordOverheadBytes + 1;
    if (out.samples > records * kMaxSamplesPerRecord || out.pictures.size() > records)
        std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove(entry.path());
    return 0;
}
