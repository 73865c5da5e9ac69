/*
 * Builds the concrete video decoders, video and audio senders and audio receivers behind the
 * MediaFactory interface. Senders attach to the source channels shared through MediaSources, and
 * receivers own their own decoders and playout buffer. Each sender or receiver keeps a reference
 * to MediaSources and, in its destructor, first detaches or releases what it holds and then calls
 * release_unused. This lets MediaSources drop channels that nobody uses any more. Each factory
 * method returns null and fills `error` when a request check or an open fails.
 */
#include "call/real_media_factory.h"

#include <algorithm>
#include <array>

#include "call/media_sources.h"
#include "media/audio_converter.h"
#include "media/broadcast_q.h"
#include "media/video_decoder.h"
#include "media/video_input.h"
#include "media/vp8_decoder.h"
#include "values/settings.h"

namespace kavox {

namespace {

// Decodes a peer's packets with the decoder built from media_state().tables and the colour mode in
// the codec settings.
class PictureDecoder : public VideoDecoder {
public:
    PictureDecoder() : decoder_(media_state().tables) {
        decoder_.set_color(settings().codec.decode_color);
    }
    bool decode(std::string_view packet) override {
        bool ok = decoder_.decode_packet(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                         packet.size());
        // A bool adds as 0 or 1, so pictures_ counts only the packets that decoded successfully.
        pictures_ += ok;
        return ok;
    }
    int pictures() const override { return pictures_; }
    const ImagePlane& picture() const override { return decoder_.picture(); }

private:
    KtDecoderColor decoder_;
    int pictures_ = 0;
};

// Fragments from a peer that announced VP8, reassembled and decoded.
class Vp8PictureDecoder : public VideoDecoder {
public:
    bool decode(std::string_view packet) override {
        // A packet may be only one fragment; success is counted the same way as in PictureDecoder.
        bool ok = decoder_.add_packet(
            {reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()});
        pictures_ += ok;
        return ok;
    }
    int pictures() const override { return pictures_; }
    const ImagePlane& picture() const override { return decoder_.picture(); }

private:
    Vp8Decoder decoder_;
    int pictures_ = 0;
};

// Feeds a call from a shared video source channel; every query and request is forwarded to that
// channel with this sender's vp8 choice.
class SourceVideoSender : public VideoSender {
public:
    SourceVideoSender(MediaSources& sources, VideoSourceChannel& source, bool vp8)
        : sources_(sources), source_(source) {
        // The vp8 flag is set before attach, so the state is already complete when the source
        // channel receives it.
        state().vp8 = vp8;
        source_.attach(state());
    }
    ~SourceVideoSender() override {
        // Detaching comes first so that this sender no longer counts as a user when release_unused
        // runs.
        source_.detach(state());
        sources_.release_unused();
    }
    std::shared_ptr<const CodedFrame> latest() const override {
        return source_.latest(state().vp8);
    }
    void request_reference() override { source_.request_reference(state().vp8); }
    void loss_report(long percent) override { source_.loss_report(percent); }
    bool high_loss() const override { return source_.high_loss(); }

private:
    MediaSources& sources_;
    VideoSourceChannel& source_;
};

// Holds the one encoder chosen for the call, plus the list of every encoder index that could be
// built. Coded input arrives through queue_, which is attached to the audio source for this
// object's lifetime.
class SourceAudioSender : public AudioSender {
public:
    SourceAudioSender(MediaSources& sources, AudioSourceChannel& source, AudioCodec codec,
                      std::unique_ptr<AudioConverter> coder, std::vector<int> available)
        : sources_(sources), source_(source), codec_(codec), coder_(std::move(coder)),
          available_(std::move(available)) {
        source_.attach(queue_);
    }
    ~SourceAudioSender() override {
        source_.detach(queue_);
        sources_.release_unused();
    }
    BroadcastQ& queue() override { return queue_; }
    AudioCodec codec() const override { return codec_; }
    std::vector<int> available_coders() const override { return available_; }
    bool encode(const AudioBytes& pcm, AudioBytes& coded) override {
        return coder_->convert(pcm, coded);
    }
    void loss_report(long percent) override {
        // The percent is clamped before it is narrowed to int: 250 becomes 100 and -3 becomes 0.
        coder_->set_loss_percent(static_cast<int>(std::clamp<long>(percent, 0, 100)));
    }

private:
    MediaSources& sources_;
    AudioSourceChannel& source_;
    BroadcastQ queue_;
    AudioCodec codec_;
    std::unique_ptr<AudioConverter> coder_;
    std::vector<int> available_;
};

class PlayoutReceiver : public AudioReceiver {
public:
    PlayoutReceiver(MediaSources& sources, AudioOutputChannel& output,
                    std::unique_ptr<AudioMixSend> playout, bool opus)
        : sources_(sources), output_(output), playout_(std::move(playout)) {
        // One decoder is built for each coder index below usable_audio_codecs(opus); slots that
        // fail or lie beyond that stay null.
        for (int i = 0; i < usable_audio_codecs(opus); ++i)
            decoders_[size_t(i)] =
                make_audio_converter(static_cast<AudioCodec>(i), AudioDirection::decode);
    }
    ~PlayoutReceiver() override {
        // The playout is destroyed before the output channel's playout is released and unused
        // sources are dropped.
        playout_.reset();
        output_.release_playout();
        sources_.release_unused();
    }
    void receive(std::string_view coded, int64_t sequence, AudioCodec coder) override {
        AudioConverter* decoder = decoders_[size_t(coder)].get();
        // Packets for a coder without a decoder are dropped silently.
        if (!decoder)
            return;
        playout_->add_packet(AudioBytes(coded.begin(), coded.end()), sequence, decoder);
    }
    void poll() override { playout_->poll(); }
    int64_t buffers_played() const override { return playout_->played(); }
    int64_t buffers_concealed() const override { return playout_->concealed(); }
    // Lists the coder indices that have a built decoder, in ascending order.
    std::vector<int> available_decoders() const override {
        std::vector<int> out;
        for (int i = 0; i < kAudioCodecCount; ++i)
            if (decoders_[size_t(i)])
                out.push_back(i);
        return out;
    }

private:
    MediaSources& sources_;
    AudioOutputChannel& output_;
    std::unique_ptr<AudioMixSend> playout_;
    std::array<std::unique_ptr<AudioConverter>, kAudioCodecCount> decoders_;
};

} // namespace

std::unique_ptr<VideoDecoder> RealMediaFactory::make_decoder(const Requested& requested, bool vp8,
                                                             std::string& error) {
    // The request check writes its result into `error`, so an empty string here means the request
    // was accepted.
    error = decoder_request_error(requested);
    if (!error.empty())
        return nullptr;
    if (vp8)
        return std::make_unique<Vp8PictureDecoder>();
    return std::make_unique<PictureDecoder>();
}

std::unique_ptr<VideoSender> RealMediaFactory::make_video_sender(const Requested& requested,
                                                                 bool vp8, std::string& error) {
    error = coder_request_error(requested);
    if (!error.empty())
        return nullptr;
    // open_video fills `error` itself when it returns null.
    VideoSourceChannel* source = sources_.open_video(error);
    if (!source)
        return nullptr;
    return std::make_unique<SourceVideoSender>(sources_, *source, vp8);
}

std::unique_ptr<AudioSender> RealMediaFactory::make_audio_sender(const Requested& peer_requested,
                                                                 bool opus, std::string& error) {
    AudioCodec codec{};
    // audio_sender_request_error also writes the negotiated coder into `codec`.
    error = audio_sender_request_error(peer_requested, opus, codec);
    if (!error.empty())
        return nullptr;
    // Every coder is tried, so the peer learns which ones this side could use.
    std::unique_ptr<AudioConverter> coder;
    std::vector<int> available;
    for (int i = 0; i < usable_audio_codecs(opus); ++i) {
        // Encoders that cannot be built are skipped and left out of `available`; only the one
        // matching `codec` is kept, and the others are destroyed.
        auto made = make_audio_converter(static_cast<AudioCodec>(i), AudioDirection::encode);
        if (!made)
            continue;
        available.push_back(i);
        if (static_cast<AudioCodec>(i) == codec)
            coder = std::move(made);
    }
    if (!coder) {
        error = "unknown audio codec";
        return nullptr;
    }
    // The input source is opened only after an encoder exists, so a coder failure never opens the
    // input.
    AudioSourceChannel* source = sources_.open_audio_in(error);
    if (!source)
        return nullptr;
    return std::make_unique<SourceAudioSender>(sources_, *source, codec, std::move(coder),
                                               std::move(available));
}

std::unique_ptr<AudioReceiver> RealMediaFactory::make_audio_receiver(bool opus,
                                                                     std::string& error) {
    AudioOutputChannel* output = sources_.open_audio_out(error);
    if (!output)
        return nullptr;
    auto playout = output->make_playout();
    if (!playout) {
        error = "can't build audio output";
        // The output channel is already open but no receiver will hold it, so unused sources are
        // released here.
        sources_.release_unused();
        return nullptr;
    }
    return std::make_unique<PlayoutReceiver>(sources_, *output, std::move(playout), opus);
}

} // namespace kavox
