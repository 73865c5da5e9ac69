/*
 * Turns a recording file into plain files: the sound into one WAV, and every decoded picture into
 * a numbered PPM beside it. export_recording reads the records in order and hands sound blocks to
 * SoundTrack. SoundTrack places each buffer on a timeline by counter or by stamp and fills gaps
 * with capped silence. It opens its file only at the first buffer it can decode.
 */
#include "messages/recording_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "media/audio_converter.h"
#include "media/audio_wav.h"
#include "media/video_stream_decoder.h"
#include "net/file_tube.h"
#include "net/recording_format.h"

namespace kavox {

namespace {

// A gap in the sequence numbers longer than this is shortened to it, so a damaged or
// hostile number cannot make the export write hours of silence.
constexpr uint32_t kMaxGapBuffers = FileTube::kMaxRecordGapMs / kAudioBufferMs;

bool name_taken(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling link also counts as taken; no existing name is ever written over.
    return ::lstat(path.c_str(), &st) == 0;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class SoundTrack {
public:
    SoundTrack(std::string path, RecordingTiming timing)
        : path_(std::move(path)), timing_(timing) {}

    // False when the file cannot be written.
    bool add(const MMBlock& block, std::string& error) {
        auto codec = audio_codec_by_index(sound_coder_of(block.channel_byte));
        if (!codec)
            return true;
        std::optional<uint32_t> place = place_of(block);
        // Before the first written buffer any place is accepted. After it, a late or repeated
        // buffer, whose place is below next_, is dropped.
        if (!place || (started_ && *place < next_))
            return true;
        AudioBytes decoded;
        // One decoder per codec, made at its first use and kept for the rest of the export.
        std::unique_ptr<AudioConverter>& decoder = decoders_[static_cast<size_t>(*codec)];
        if (!decoder)
            decoder = make_audio_converter(*codec, AudioDirection::decode);
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.payload.data());
        if (!decoder || !decoder->convert(std::span(bytes, block.payload.size()), decoded))
            return true; // heard as the silence before the next buffer
        // Opened lazily, so a recording with no decodable sound leaves no WAV behind.
        if (!started_ && !open(error))
            return false;
        // Example: next_ is 5 and the buffer's place is 8. Three buffers of silence go first, then
        // the samples, and next_ becomes 9. The first buffer gets no leading silence.
        uint32_t gap = started_ ? std::min(*place - next_, kMaxGapBuffers) : 0;
        std::vector<int16_t> samples = samples_of(decoded);
        if ((gap > 0 && !wav_.append_silence(size_t{gap} * kAudioBufferSamples)) ||
            !wav_.append(samples.data(), samples.size())) {
            error = "can't write " + path_;
            return false;
        }
        started_ = true;
        next_ = *place + 1;
        return true;
    }

    bool started() const { return started_; }
    const std::string& path() const { return path_; }
    uint64_t samples() const { return wav_.samples_written(); }

private:
    // The buffer's place counted in buffers; by stamps, from the first buffer's stamp on.
    std::optional<uint32_t> place_of(const MMBlock& block) {
        if (timing_ == RecordingTiming::counters)
            return block.user_value;
        if (!first_stamp_)
            first_stamp_ = block.time;
        // A block stamped before the first one has no place and is dropped.
        if (block.time < *first_stamp_)
            return std::nullopt;
        return static_cast<uint32_t>((int64_t{block.time} - *first_stamp_) / kAudioBufferMs);
    }

    bool open(std::string& error) {
        if (name_taken(path_) || !wav_.open(path_, kAudioSampleRate)) {
            error = "can't write " + path_;
            return false;
        }
        return true;
    }

    std::string path_;
    RecordingTiming timing_;
    std::optional<int32_t> first_stamp_;
    WavWriter wav_;
    std::array<std::unique_ptr<AudioConverter>, kAudioCodecCount> decoders_;
    bool started_ = false;
    uint32_t next_ = 0;
};

} // namespace

bool export_recording(const std::string& path, const std::string& base, RecordingTiming timing,
                      RecordingFiles& out, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        error = "can't read the recording " + path;
        return false;
    }
    // The length bounds read_record; the file is then rewound so reading starts at the beginning.
    long length = std::ftell(file.get());
    std::rewind(file.get());
    SoundTrack sound(base + ".wav", timing);
    // Made at the first picture record: most recordings are sound only.
    std::optional<VideoStreamDecoder> video;
    bool ok = true;
    MMBlock block;
    while (ok) {
        RecordRead r = read_record(file.get(), length, block, true);
        // A damaged record ends the export with what was written so far; other unusable records
        // are only skipped.
        if (r == RecordRead::end || r == RecordRead::damaged)
            break;
        if (r != RecordRead::ok || block.time == kMarkerTime)
            continue;
        if (block.tube_channel == kSoundTubeChannel) {
            ok = sound.add(block, error);
        } else if (block.tube_channel == kPictureTubeChannel &&
                   block.channel_byte == kPictureChannelByte) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(block.payload.data());
            if (!video)
                video.emplace();
            if (video->add(std::span(bytes, block.payload.size())) !=
                VideoStreamDecoder::Result::picture)
                continue;
            char number[16];
            // Numbered from 1 by the pictures already written: the third becomes base followed by
            // "-00003.ppm".
            std::snprintf(number, sizeof number, "-%05zu.ppm", out.pictures.size() + 1);
            std::string name = base + number;
            ok = !name_taken(name) && write_picture_ppm(video->picture(), name);
            if (ok)
                out.pictures.push_back(name);
            else
                error = "can't write " + name;
        }
    }
    // The sound is reported whenever its file was started, even when a later write failed.
    if (sound.started()) {
        out.sound = sound.path();
        out.samples = sound.samples();
    }
    return ok;
}

} // namespace kavox
