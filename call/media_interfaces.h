#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "call/peer_record.h"
#include "media/audio_format.h"
#include "media/image_plane.h"
#include "values/vc.h"

namespace kavox {

class BroadcastQ;

// A record's "requested config", absent when it had none.
using Requested = std::optional<RequestedConfig>;

// One frame of the shared video source, coded once for every call that re-sends it.
struct CodedFrame {
    std::vector<std::uint8_t> packet;
    int64_t sequence = 0;   // counts up from 1
    uint32_t time_ms = 0;   // capture time
    bool reference = false; // a reference (DCT) or key (VP8) frame
    bool vp8 = false;
};

// What the video source reads of one call before it codes the next frame.
struct VideoSendState {
    int64_t last_sent = 0;      // sequence of the last frame this call sent
    bool paused = false;        // either side set "pause_video"
    bool can_send = false;      // budget drained and the media channel writable
    bool reliable_busy = false; // a frame still waits on the reliable video channel
    bool vp8 = false;           // the call takes VP8 frames instead of DCT ones
    int64_t rate_kbps = 0;      // the call's share of the link (0 before the first one)
};

// A call's share of the video source; the source knows the call while this lives.
class VideoSender {
public:
    virtual ~VideoSender() = default;
    // The newest coded frame; null while none.
    virtual std::shared_ptr<const CodedFrame> latest() const = 0;
    // The next frame coded is a reference frame (a receiver lost its picture).
    virtual void request_reference() = 0;
    // A loss report the peer sent about this call's video.
    virtual void loss_report(long percent) = 0;
    virtual bool high_loss() const = 0;
    VideoSendState& state() { return state_; }
    const VideoSendState& state() const { return state_; }

private:
    VideoSendState state_;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // False for a packet that gave no picture.
    virtual bool decode(std::string_view packet) = 0;
    virtual int pictures() const = 0;
    // The last picture shown: grey or B, G, R, bottom row first; empty before the first.
    virtual const ImagePlane& picture() const = 0;
};

// A call's share of the audio source: captured buffers arrive in its queue.
class AudioSender {
public:
    virtual ~AudioSender() = default;
    virtual BroadcastQ& queue() = 0;
    virtual AudioCodec codec() const = 0;
    // The coder numbers that could be created (0 "lpc4800", 1 "ms-gsm610", 2 "raw-8khz").
    virtual std::vector<int> available_coders() const = 0;
    // False when the coder rejects the buffer.
    virtual bool encode(const AudioBytes& pcm, AudioBytes& coded) = 0;
    // The loss the peer reports, for codings that can add redundancy.
    virtual void loss_report(long percent) = 0;
};

// A call's decoders and playout buffer, feeding the shared audio output.
class AudioReceiver {
public:
    virtual ~AudioReceiver() = default;
    // `coder` is 0, 1 or 2; the sequence is the peer's frame time.
    virtual void receive(std::string_view coded, int64_t sequence, AudioCodec coder) = 0;
    // Plays out what is due; call every pass.
    virtual void poll() = 0;
    virtual int64_t buffers_played() const = 0;
    // Missing buffers the decoder filled instead of silence.
    virtual int64_t buffers_concealed() const = 0;
    // The decoder numbers that could be created, numbered as the coders.
    virtual std::vector<int> available_decoders() const = 0;
};

class MediaFactory {
public:
    virtual ~MediaFactory() = default;
    // Each answers null with the failure text in `error`.
    // `vp8` and `opus`: both sides announced the coding (MatchResult).
    virtual std::unique_ptr<VideoDecoder> make_decoder(const Requested& peer_requested, bool vp8,
                                                       std::string& error) = 0;
    virtual std::unique_ptr<VideoSender> make_video_sender(const Requested& own_requested, bool vp8,
                                                           std::string& error) = 0;
    // The coder is chosen from the peer's requested audio codecs.
    virtual std::unique_ptr<AudioSender> make_audio_sender(const Requested& peer_requested,
                                                           bool opus, std::string& error) = 0;
    virtual std::unique_ptr<AudioReceiver> make_audio_receiver(bool opus, std::string& error) = 0;
};

// Checks the requests as the real objects do and hands out inert stand-ins (channel tests).
class FakeMediaFactory : public MediaFactory {
public:
    FakeMediaFactory() = default;
    // Audio codings whose coders and decoders cannot be created, as on a poor device.
    explicit FakeMediaFactory(std::vector<AudioCodec> unavailable)
        : unavailable_(std::move(unavailable)) {}

    std::unique_ptr<VideoDecoder> make_decoder(const Requested& peer_requested, bool vp8,
                                               std::string& error) override;
    std::unique_ptr<VideoSender> make_video_sender(const Requested& own_requested, bool vp8,
                                                   std::string& error) override;
    std::unique_ptr<AudioSender> make_audio_sender(const Requested& peer_requested, bool opus,
                                                   std::string& error) override;
    std::unique_ptr<AudioReceiver> make_audio_receiver(bool opus, std::string& error) override;

private:
    std::vector<int> available(bool opus) const;

    std::vector<AudioCodec> unavailable_;
};

// The failure text for a decoder request, empty when it can be decoded.
std::string decoder_request_error(const Requested& requested);
// The failure text for a coder request, empty when it can be coded.
std::string coder_request_error(const Requested& requested);
// The failure text when the peer's requested audio codecs name none we code; else the coder
// ("opus" only when both sides announced it).
std::string audio_sender_request_error(const Requested& peer_requested, bool opus,
                                       AudioCodec& codec);
// The codings a call can use: the specified three, and "opus" when both sides announced it.
int usable_audio_codecs(bool opus);

} // namespace kavox
