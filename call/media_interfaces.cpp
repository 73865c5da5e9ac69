/*
 * Checks a requested configuration against fixed capability tables and builds inert media objects
 * that code nothing. first_missing walks a requirement table in order and returns the error text
 * of the first entry for which none of its names is found in the codec list. The decoder and coder
 * checks differ in their messages and in the coder also accepting "color" where the decoder needs
 * "grayscale". FakeMediaFactory's builders run these checks and answer null with the text in
 * `error` on failure. For audio they also reject a chosen coding that unavailable_ excludes.
 */
#include "call/media_interfaces.h"

#include <algorithm>

#include "call/config_record.h"
#include "call/rate_control.h"
#include "media/broadcast_q.h"

namespace kavox {

namespace {

// A requirement is met when any non-null name among its two slots is found; a nullptr marks an
// unused slot.
struct Requirement {
    const char* any_of[2];
    const char* error;
};

// Stops at the first unmet entry, so only the earliest error is reported. For example, with codec
// {"grayscale", "dct"} and the decoder table, "8x8 blocks" is missing and its message is returned
// without checking the later rows. Returns an empty string when every entry is met or n is 0.
std::string first_missing(const std::vector<std::string>& codec, const Requirement* reqs,
                          size_t n) {
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        for (const char* name : reqs[i].any_of)
            found = found || (name && contains(codec, name));
        if (!found)
            return reqs[i].error;
    }
    return {};
}

} // namespace

// An absent config and a config without codec attributes get their own messages before the table
// is consulted.
std::string decoder_request_error(const Requested& requested) {
    if (!requested)
        return "decoder: no requested config?";
    if (!requested->has_codec)
        return "decoder: no codec attributes?";
    // Built once on first call; each row has a single name, so every one of them must be present.
    static const Requirement reqs[] = {
        {{"grayscale", nullptr}, "decoder: can only decode grayscale"},
        {{"8x8 blocks", nullptr}, "decoder: can only decode 8x8 blocks"},
        {{"<= 640x480 resolution", nullptr}, "decoder: can only handle <= 640x480 resolution"},
        {{"dct", nullptr}, "decoder: can only decode dct and spatial streams"},
    };
    return first_missing(requested->codec, reqs, std::size(reqs));
}

std::string coder_request_error(const Requested& requested) {
    if (!requested)
        return "no requested config?";
    if (!requested->has_codec)
        return "no requested coder?";
    // Only the first row has an alternative: either "grayscale" or "color" satisfies it.
    static const Requirement reqs[] = {
        {{"grayscale", "color"}, "no color format"},
        {{"8x8 blocks", nullptr}, "incompatible image blocksize"},
        {{"<= 640x480 resolution", nullptr}, "incompatible image resolution"},
        {{"dct", nullptr}, "incompatible coding style"},
    };
    return first_missing(requested->codec, reqs, std::size(reqs));
}

namespace {

// Never yields a picture: decode fails and the picture count stays 0. The returned plane is a
// default-constructed member that lives as long as the decoder.
class InertDecoder : public VideoDecoder {
public:
    bool decode(std::string_view) override { return false; }
    int pictures() const override { return 0; }
    const ImagePlane& picture() const override { return picture_; }

private:
    ImagePlane picture_;
};

class InertVideoSender : public VideoSender {
public:
    // Null means no frame has been coded yet.
    std::shared_ptr<const CodedFrame> latest() const override { return nullptr; }
    void request_reference() override {}
    void loss_report(long) override {}
    bool high_loss() const override { return false; }
};

// Keeps the codec and coder list it was built with. It owns its queue, so queue() returns the same
// object for the sender's lifetime. encode always fails.
class InertAudioSender : public AudioSender {
public:
    InertAudioSender(AudioCodec codec, std::vector<int> available)
        : codec_(codec), available_(std::move(available)) {}
    BroadcastQ& queue() override { return queue_; }
    AudioCodec codec() const override { return codec_; }
    std::vector<int> available_coders() const override { return available_; }
    bool encode(const AudioBytes&, AudioBytes&) override { return false; }
    void loss_report(long) override {}

private:
    BroadcastQ queue_;
    AudioCodec codec_;
    std::vector<int> available_;
};

// Reports the decoder list it was given and zero played or concealed buffers; received data is
// dropped.
class InertAudioReceiver : public AudioReceiver {
public:
    explicit InertAudioReceiver(std::vector<int> available) : available_(std::move(available)) {}
    void receive(std::string_view, int64_t, AudioCodec) override {}
    void poll() override {}
    int64_t buffers_played() const override { return 0; }
    int64_t buffers_concealed() const override { return 0; }
    std::vector<int> available_decoders() const override { return available_; }

private:
    std::vector<int> available_;
};

} // namespace

// Codecs are numbered from 0 up to this count minus one, which is the range available() walks.
int usable_audio_codecs(bool opus) {
    return opus ? kAudioCodecCount : kClassicAudioCodecCount;
}

// `codec` is written only on success. An absent peer config gives the same "unknown audio codec"
// text as one naming no codec we code.
std::string audio_sender_request_error(const Requested& peer_requested, bool opus,
                                       AudioCodec& codec) {
    auto chosen =
        peer_requested ? audio_coder_for(peer_requested->audio_codec, opus) : std::nullopt;
    if (!chosen)
        return "unknown audio codec";
    codec = *chosen;
    return {};
}

// The vp8 flag is ignored; the result depends only on the decoder check.
std::unique_ptr<VideoDecoder> FakeMediaFactory::make_decoder(const Requested& requested, bool,
                                                             std::string& error) {
    error = decoder_request_error(requested);
    return error.empty() ? std::make_unique<InertDecoder>() : nullptr;
}

std::unique_ptr<VideoSender> FakeMediaFactory::make_video_sender(const Requested& requested, bool,
                                                                 std::string& error) {
    error = coder_request_error(requested);
    return error.empty() ? std::make_unique<InertVideoSender>() : nullptr;
}

// Returns the usable codec numbers in ascending order, minus those listed in unavailable_. For
// example, with opus false, three classic codings and unavailable_ holding codec 1, the result is
// {0, 2}.
std::vector<int> FakeMediaFactory::available(bool opus) const {
    std::vector<int> out;
    for (int i = 0; i < usable_audio_codecs(opus); ++i)
        if (std::find(unavailable_.begin(), unavailable_.end(), static_cast<AudioCodec>(i)) ==
            unavailable_.end())
            out.push_back(i);
    return out;
}

std::unique_ptr<AudioSender> FakeMediaFactory::make_audio_sender(const Requested& peer_requested,
                                                                 bool opus, std::string& error) {
    AudioCodec codec{};
    error = audio_sender_request_error(peer_requested, opus, codec);
    std::vector<int> coders = available(opus);
    // An unavailable coding is rejected only after the request check passed, and with the same
    // message, so callers see one failure text for both cases.
    if (error.empty() &&
        std::find(coders.begin(), coders.end(), static_cast<int>(codec)) == coders.end())
        error = "unknown audio codec";
    return error.empty() ? std::make_unique<InertAudioSender>(codec, coders) : nullptr;
}

// Cannot fail: `error` is left untouched and the receiver gets the same filtered list the sender
// would.
std::unique_ptr<AudioReceiver> FakeMediaFactory::make_audio_receiver(bool opus, std::string&) {
    return std::make_unique<InertAudioReceiver>(available(opus));
}

} // namespace kavox
