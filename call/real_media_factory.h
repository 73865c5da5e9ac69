#pragma once

#include "call/media_interfaces.h"

namespace kavox {

class MediaSources;

// The media objects of the running program: senders share the source channels, receivers
// decode into their own pictures and playout buffers.
class RealMediaFactory : public MediaFactory {
public:
    explicit RealMediaFactory(MediaSources& sources) : sources_(sources) {}

    std::unique_ptr<VideoDecoder> make_decoder(const Requested& peer_requested, bool vp8,
                                               std::string& error) override;
    std::unique_ptr<VideoSender> make_video_sender(const Requested& own_requested, bool vp8,
                                                   std::string& error) override;
    std::unique_ptr<AudioSender> make_audio_sender(const Requested& peer_requested, bool opus,
                                                   std::string& error) override;
    std::unique_ptr<AudioReceiver> make_audio_receiver(bool opus, std::string& error) override;

private:
    MediaSources& sources_;
};

} // namespace kavox
