/*
 * Holds the process-wide video source, audio input and audio output channels. Each is created on
 * its first open with an id from next_id_, and release_unused destroys it once no user remains.
 * service drives whichever sources exist on each pass. When the video source is destroyed, its
 * coder counts are added to retired_stats_ first, so coder_totals covers past and current sources.
 */
#include "call/media_sources.h"

#include "core/kt_log.h"
#include "media/audio_system.h"

namespace kavox {

// An id is drawn on every attempt while no source exists, so a failed open still uses one up.
VideoSourceChannel* MediaSources::open_video(std::string& error) {
    if (!video_)
        video_ = VideoSourceChannel::open(next_id_(), error);
    return video_.get();
}

AudioSourceChannel* MediaSources::open_audio_in(std::string& error) {
    if (!audio_in_)
        audio_in_ = AudioSourceChannel::open(next_id_(), error);
    return audio_in_.get();
}

AudioOutputChannel* MediaSources::open_audio_out(std::string& error) {
    if (!audio_out_)
        audio_out_ = AudioOutputChannel::open(next_id_(), error);
    return audio_out_.get();
}

void MediaSources::release_unused() {
    // Video goes through close_video so its coder counts survive the reset.
    if (video_ && video_->users() == 0) {
        close_video();
        core_log().write("sampler shutdown\n");
    }
    if (audio_in_ && audio_in_->users() == 0) {
        audio_in_.reset();
        core_log().write("audio sampler shutdown\n");
    }
    if (audio_out_ && audio_out_->users() == 0) {
        audio_out_.reset();
        core_log().write("audio output shutdown\n");
    }
}

void MediaSources::service(bool sync_mode) {
    if (video_)
        video_->service(sync_mode);
    if (audio_in_)
        audio_in_->service();
    if (audio_in_ || audio_out_)
        audio_system().report_failures();
}

// Requires video_ to be set; the counts are added before the channel is destroyed.
void MediaSources::close_video() {
    retired_stats_ += video_->coder_stats();
    video_.reset();
}

CoderStats MediaSources::coder_totals() const {
    CoderStats total = retired_stats_;
    if (video_)
        total += video_->coder_stats();
    return total;
}

// Drops all three sources whatever their user counts, keeping the video counts.
void MediaSources::clear() {
    if (video_)
        close_video();
    audio_in_.reset();
    audio_out_.reset();
}

} // namespace kavox
