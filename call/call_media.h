#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "call/media_interfaces.h"
#include "call/reliable_streams.h"
#include "core/kt_rate_monitor.h"
#include "core/kt_timer.h"
#include "media/broadcast_q.h"

namespace kavox {

class MMTube;
struct StatisticsInputs;

// What the matched records decided for a call's media.
struct MediaParams {
    bool peer_v2 = false;
    bool reliable_audio = false;
    bool reliable_video = false;
    bool outgoing = false;
    long peer_data_port = 0;
    int64_t bandwidth_kbps = 1;
    int datagram_bytes = 512;
    // Both sides announced the added codings.
    bool vp8 = false;
    bool opus = false;
};

// The media traffic of one connected call: video and audio out of the shared sources and in
// to its own decoder and playout buffer, over datagrams or the reliable data channels, with
// the rate monitors behind the statistics lines.
class CallMedia {
public:
    enum Monitor : int {
        kVideoFramesSent = 0,
        kVideoFramesReceived = 1,
        kVideoBitsSent = 2,
        kBitsReceived = 3,
        kAudioBitsSent = 4,
        kAudioBitsReceived = 5,
        kMonitorCount = 7,
    };
    static constexpr uint32_t kAudioRateBits = 14000;
    // Buffers waiting for channel 3's budget beyond this (2 s of speech) are too late to play.
    static constexpr size_t kMaxQueuedAudio = 25;
    static constexpr uint32_t kRepeatMs = 80;
    // Datagrams taken per pass, so one flooding peer cannot hold the loop.
    static constexpr int kMaxReceivesPerPass = 64;
    // Reliable audio blocks held while the stream is busy: 5 s of speech.
    static constexpr size_t kMaxPendingAudio = 64;

    CallMedia();
    ~CallMedia();

    std::unique_ptr<VideoSender> video_sender;
    std::unique_ptr<VideoDecoder> video_decoder;
    std::unique_ptr<AudioSender> audio_sender;
    std::unique_ptr<AudioReceiver> audio_receiver;

    // Sets the tube's rates and datagram size and starts the reliable streams.
    void start(MMTube& tube, const MediaParams& params);
    // One pass; `video_paused` when either side set "pause_video".
    void service(bool video_paused);
    // Lets go of the tube and the reliable streams on it.
    void release_transport();
    // Releases every media object and data channel (teardown).
    void stop();

    // The mask bits of the monitors that have a new reading since the last call.
    int take_statistics_mask();
    void fill_statistics(StatisticsInputs& in) const;
    bool reliable_video_in_use() const;
    bool reliable_audio_in_use() const;
    int64_t frames_sent() const { return frames_sent_; }
    // Captured audio buffers coded for this call (those given up later count as lost too).
    int64_t audio_sent() const { return audio_sent_; }
    int64_t skipped_frames() const { return skipped_; }
    int64_t oversize_frames() const { return oversize_; }
    // Audio buffers that never went out: too late, or the transport failed.
    int64_t audio_lost() const { return audio_lost_; }
    // Text for the status line when a frame could not be sent; empty otherwise (taken once).
    std::string take_notice();
    ReliableStreams* reliable() const { return reliable_.get(); }
    // The codings in use, by their record names.
    const char* video_codec() const { return params_.vp8 ? "vp8" : "dct"; }
    const char* audio_codec() const;

private:
    void receive_datagrams();
    void receive_reliable();
    void send_video(bool paused);
    // Sends the frame waiting on the reliable video channel; false while it still waits.
    bool finish_reliable_frame();
    bool send_video_datagram(const CodedFrame& frame);
    // A VP8 frame in datagrams of at most `limit` bytes, fragmented when larger.
    bool send_vp8_datagrams(const CodedFrame& frame, long limit);
    // False (and a key frame asked for) when the peer lacks a frame this one builds on.
    bool vp8_chain_holds(const CodedFrame& frame);
    void count_frame_sent(const CodedFrame& frame);
    void send_audio();
    // Sends the coded buffer held back by a would-block; false while it still waits.
    bool send_held_audio();
    void count_audio_lost(int64_t buffers, const char* why);
    // Sends the queued reliable audio blocks in order; false when the stream failed.
    bool flush_reliable_audio();
    void send_audio_repeats();
    void deliver_audio(std::string_view coded, int64_t frame_time, int coder);
    uint32_t relative_frame_time(const CodedFrame& frame);

    MMTube* tube_ = nullptr;
    MediaParams params_;
    std::unique_ptr<ReliableStreams> reliable_;
    std::array<KtRateMonitor, kMonitorCount> monitors_;
    int mask_ = 0;

    // Video out.
    bool sent_any_frame_ = false;
    uint32_t first_frame_time_ = 0;
    std::shared_ptr<const CodedFrame> reliable_pending_;
    int64_t frames_sent_ = 0;
    int64_t audio_sent_ = 0;
    int64_t skipped_ = 0;
    int64_t oversize_ = 0;
    bool vp8_needs_key_ = true;
    std::string notice_;

    // Audio out.
    struct CodedAudio {
        std::string bytes;
        uint32_t frame_time = 0;
        int64_t sequence = 0;
        uint32_t coder = 0;
    };
    std::optional<CodedAudio> held_audio_;
    int64_t audio_lost_ = 0;
    bool sent_any_audio_ = false;
    int64_t first_audio_sequence_ = 0;
    std::deque<std::string> reliable_audio_pending_;
    BroadcastQ repeats_;
    KtTimer repeat_timer_;
    bool repeat_restarted_ = false;
    size_t repeat_target_ = 0;
};

} // namespace kavox
