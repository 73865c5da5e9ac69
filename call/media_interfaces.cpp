#include "call/media_interfaces.h"

#include "call/config_record.h"

namespace kavox {

namespace {

struct Requirement {
    const char* any_of[2];
    const char* error;
};

std::string first_missing(const vc& codec, const Requirement* reqs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        for (const char* name : reqs[i].any_of)
            found = found || (name && list_contains(codec, name));
        if (!found)
            return reqs[i].error;
    }
    return {};
}

} // namespace

std::string decoder_request_error(const vc& requested) {
    if (requested.type() != VC_MAP)
        return "decoder: no requested config?";
    auto codec = checked_lookup(requested, vc("codec"));
    if (!codec)
        return "decoder: no codec attributes?";
    static const Requirement reqs[] = {
        {{"grayscale", nullptr}, "decoder: can only decode grayscale"},
        {{"8x8 blocks", nullptr}, "decoder: can only decode 8x8 blocks"},
        {{"<= 640x480 resolution", nullptr}, "decoder: can only handle <= 640x480 resolution"},
        {{"dct", nullptr}, "decoder: can only decode dct and spatial streams"},
    };
    return first_missing(*codec, reqs, std::size(reqs));
}

std::string coder_request_error(const vc& requested) {
    if (requested.type() != VC_MAP)
        return "no requested config?";
    auto codec = checked_lookup(requested, vc("codec"));
    if (!codec)
        return "no requested coder?";
    static const Requirement reqs[] = {
        {{"grayscale", "color"}, "no color format"},
        {{"8x8 blocks", nullptr}, "incompatible image blocksize"},
        {{"<= 640x480 resolution", nullptr}, "incompatible image resolution"},
        {{"dct", nullptr}, "incompatible coding style"},
    };
    return first_missing(*codec, reqs, std::size(reqs));
}

std::unique_ptr<VideoDecoder> FakeMediaFactory::make_decoder(const vc& requested,
                                                             std::string& error) {
    error = decoder_request_error(requested);
    return error.empty() ? std::make_unique<VideoDecoder>() : nullptr;
}

std::unique_ptr<VideoCoder> FakeMediaFactory::make_coder(const vc& requested, std::string& error) {
    error = coder_request_error(requested);
    return error.empty() ? std::make_unique<VideoCoder>() : nullptr;
}

std::unique_ptr<AudioPath> FakeMediaFactory::make_audio_sender(std::string&) {
    return std::make_unique<AudioPath>();
}

std::unique_ptr<AudioPath> FakeMediaFactory::make_audio_receiver(std::string&) {
    return std::make_unique<AudioPath>();
}

} // namespace kavox
