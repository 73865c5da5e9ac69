#pragma once

#include <functional>
#include <memory>
#include <string>

#include "call/audio_source_channels.h"
#include "call/video_source_channel.h"

namespace kavox {

// The source channels every call shares: created on first use, destroyed with their last
// user. Ids come from the channel list, so they never clash with call channels.
class MediaSources {
public:
    explicit MediaSources(std::function<int()> next_id) : next_id_(std::move(next_id)) {}

    VideoSourceChannel* video() const { return video_.get(); }
    AudioSourceChannel* audio_in() const { return audio_in_.get(); }
    AudioOutputChannel* audio_out() const { return audio_out_.get(); }

    // Each answers the existing source or a new one; null with `error` set.
    VideoSourceChannel* open_video(std::string& error);
    AudioSourceChannel* open_audio_in(std::string& error);
    AudioOutputChannel* open_audio_out(std::string& error);
    // Destroys the sources no call uses any more.
    void release_unused();

    // Motion search counts of every video source of the process, for the shutdown line.
    CoderStats coder_totals() const;

    // Codes video when due and hands captured audio to the calls.
    void service(bool sync_mode);
    void clear();

private:
    void close_video();

    std::function<int()> next_id_;
    CoderStats retired_stats_;
    std::unique_ptr<VideoSourceChannel> video_;
    std::unique_ptr<AudioSourceChannel> audio_in_;
    std::unique_ptr<AudioOutputChannel> audio_out_;
};

} // namespace kavox
