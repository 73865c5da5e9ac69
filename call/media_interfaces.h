#pragma once

#include <memory>
#include <string>

#include "values/vc.h"

namespace kavox {

// The media objects a call owns. The channel only creates, holds and destroys them; the
// real coders, decoders and audio paths plug in behind the factory.
class VideoCoder {
public:
    virtual ~VideoCoder() = default;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
};

class AudioPath {
public:
    virtual ~AudioPath() = default;
};

class MediaFactory {
public:
    virtual ~MediaFactory() = default;
    // Each answers null with the failure text in `error`.
    virtual std::unique_ptr<VideoDecoder> make_decoder(const vc& peer_requested,
                                                       std::string& error) = 0;
    virtual std::unique_ptr<VideoCoder> make_coder(const vc& own_requested, std::string& error) = 0;
    virtual std::unique_ptr<AudioPath> make_audio_sender(std::string& error) = 0;
    virtual std::unique_ptr<AudioPath> make_audio_receiver(std::string& error) = 0;
};

// Checks the codec requests as the real objects will and hands out inert stand-ins.
class FakeMediaFactory : public MediaFactory {
public:
    std::unique_ptr<VideoDecoder> make_decoder(const vc& peer_requested,
                                               std::string& error) override;
    std::unique_ptr<VideoCoder> make_coder(const vc& own_requested, std::string& error) override;
    std::unique_ptr<AudioPath> make_audio_sender(std::string& error) override;
    std::unique_ptr<AudioPath> make_audio_receiver(std::string& error) override;
};

// The failure text for a decoder request, empty when it can be decoded.
std::string decoder_request_error(const vc& requested);
// The failure text for a coder request, empty when it can be coded.
std::string coder_request_error(const vc& requested);

} // namespace kavox
