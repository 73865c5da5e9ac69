#include "call/call_media.h"

#include <utility>

#include "call/rate_control.h"
#include "call/statistics.h"
#include "net/mm_tube.h"

namespace kavox {

namespace {

constexpr int kVideoChannelByte = 0;
constexpr int kAudioChannel = 3;
constexpr int kRepeatBit = 1;

int64_t bits_of(size_t bytes) {
    return static_cast<int64_t>(bytes) * 8;
}

} // namespace

CallMedia::CallMedia()
    : monitors_{KtRateMonitor(1000, 1000), KtRateMonitor(1000, 1000), KtRateMonitor(1000, 1000),
                KtRateMonitor(1000, 1000), KtRateMonitor(1000, 1000), KtRateMonitor(1000, 1000),
                KtRateMonitor(3000, 1000)},
      repeat_timer_("audio repeat") {}

CallMedia::~CallMedia() {
    stop();
}

void CallMedia::start(MMTube& tube, const MediaParams& params) {
    tube_ = &tube;
    params_ = params;
    if (video_sender) {
        tube.set_rate(0, channel_rate_bits(params.bandwidth_kbps));
        tube.reset_budget(0);
        if (FrameSocket* media = tube.media())
            media->set_payload_limit(params.datagram_bytes);
        tube.set_keepalive(false);
    }
    if (audio_sender) {
        tube.set_rate(kAudioChannel, kAudioRateBits);
        tube.reset_budget(kAudioChannel);
    }
    reliable_ =
        std::make_unique<ReliableStreams>(tube, params.reliable_audio, params.reliable_video);
    if (params.outgoing)
        reliable_->start_connect(params.peer_data_port);
}

void CallMedia::release_transport() {
    reliable_.reset();
    tube_ = nullptr;
}

void CallMedia::stop() {
    release_transport();
    video_sender.reset();
    video_decoder.reset();
    audio_sender.reset();
    audio_receiver.reset();
}

void CallMedia::service(bool video_paused) {
    if (!tube_)
        return;
    reliable_->service();
    receive_datagrams();
    receive_reliable();
    if (audio_receiver)
        audio_receiver->poll();
    send_video(video_paused);
    send_audio();
    send_audio_repeats();
    for (int i = 0; i < kMonitorCount - 1; ++i)
        if (monitors_[size_t(i)].sample())
            mask_ |= 1 << i;
}

int CallMedia::take_statistics_mask() {
    int mask = mask_;
    mask_ = 0;
    return mask;
}

bool CallMedia::reliable_video_in_use() const {
    return reliable_ && reliable_->established(ReliableKind::video);
}

bool CallMedia::reliable_audio_in_use() const {
    return reliable_ && reliable_->established(ReliableKind::audio);
}

void CallMedia::fill_statistics(StatisticsInputs& in) const {
    auto rate = [this](Monitor m) { return static_cast<long>(monitors_[m].last_rate()); };
    in.fps_sent = rate(kVideoFramesSent);
    in.kbps_sent = rate(kVideoBitsSent) / 1000;
    in.fps_received = rate(kVideoFramesReceived);
    in.kbps_received = rate(kBitsReceived) / 1000;
    in.audio_kbps_sent = rate(kAudioBitsSent) / 1000;
    in.audio_kbps_received = rate(kAudioBitsReceived) / 1000;
    in.reliable_video = reliable_video_in_use();
    in.reliable_audio = reliable_audio_in_use();
    in.high_loss_mode = video_sender && video_sender->high_loss();
}

std::string CallMedia::take_notice() {
    return std::exchange(notice_, std::string());
}

void CallMedia::receive_datagrams() {
    int width = params_.peer_v2 ? 4 : 1;
    std::string payload;
    for (int n = 0; n < kMaxReceivesPerPass && tube_->has_mm_frame() > 0; ++n) {
        uint8_t byte = 0;
        uint32_t user_value = 0, trailer = 0;
        if (tube_->recv_mm(payload, byte, user_value, width, trailer) != 1)
            break;
        monitors_[kBitsReceived].add(bits_of(payload.size()));
        if (byte == kVideoChannelByte && video_decoder) {
            monitors_[kVideoFramesReceived].add(1);
            video_decoder->decode(payload);
        }
    }
    if (!audio_receiver || !params_.peer_v2)
        return;
    for (int n = 0; n < kMaxReceivesPerPass; ++n) {
        uint8_t byte = 0;
        uint32_t user_value = 0, trailer = 0;
        if (tube_->get_mm(kAudioChannel, payload, byte, user_value, 4, trailer) != 1)
            break;
        // The repeat bit is not looked at: the playout buffer drops a copy it already holds.
        deliver_audio(payload, user_value, (byte / 8) % 8);
    }
}

void CallMedia::deliver_audio(std::string_view coded, int64_t frame_time, int coder) {
    monitors_[kAudioBitsReceived].add(bits_of(coded.size()));
    monitors_[kBitsReceived].add(bits_of(coded.size()));
    auto codec = audio_codec_by_index(coder);
    if (codec && audio_receiver)
        audio_receiver->receive(coded, frame_time, *codec);
}

void CallMedia::receive_reliable() {
    std::string block;
    for (int n = 0; n < kMaxReceivesPerPass && reliable_->established(ReliableKind::video); ++n) {
        if (reliable_->receive_block(ReliableKind::video, block) != 1)
            break;
        monitors_[kBitsReceived].add(bits_of(block.size()));
        monitors_[kVideoFramesReceived].add(1);
        if (video_decoder)
            video_decoder->decode(block);
    }
    for (int n = 0; n < kMaxReceivesPerPass && reliable_->established(ReliableKind::audio); ++n) {
        if (reliable_->receive_block(ReliableKind::audio, block) != 1)
            break;
        if (auto audio = unpack_audio_block(block))
            deliver_audio(audio->coded, audio->frame_time, audio->coder);
    }
}

uint32_t CallMedia::relative_frame_time(const CodedFrame& frame) {
    if (!sent_any_frame_) {
        sent_any_frame_ = true;
        first_frame_time_ = frame.time_ms;
    }
    return frame.time_ms - first_frame_time_;
}

void CallMedia::send_video(bool paused) {
    if (!video_sender)
        return;
    VideoSendState& state = video_sender->state();
    state.paused = paused;
    if (reliable_pending_ && !finish_reliable_frame())
        return;
    // The link speed share holds on either transport.
    bool reliable = reliable_video_in_use();
    state.can_send = tube_->may_send(0) && (reliable ? reliable_->writable(ReliableKind::video)
                                                     : tube_->can_send_mm() > 0);
    std::shared_ptr<const CodedFrame> frame = video_sender->latest();
    if (!frame || frame->sequence <= state.last_sent || paused)
        return;
    if (!state.can_send) {
        ++skipped_;
        return;
    }
    if (reliable) {
        tube_->set_frame_time(static_cast<int32_t>(relative_frame_time(*frame)));
        state.last_sent = frame->sequence;
        reliable_pending_ = frame;
        state.reliable_busy = true;
        finish_reliable_frame();
        return;
    }
    if (send_video_datagram(*frame))
        state.last_sent = frame->sequence;
}

bool CallMedia::finish_reliable_frame() {
    const CodedFrame& frame = *reliable_pending_;
    // A block that would have blocked goes again, byte for byte the same.
    int r = reliable_->send_block(
        ReliableKind::video,
        {reinterpret_cast<const char*>(frame.packet.data()), frame.packet.size()});
    if (r == -2)
        return false;
    if (r == 1) {
        tube_->charge_budget(0, bits_of(frame.packet.size()));
        count_frame_sent(frame);
    } else {
        // Back to datagrams for the rest of the call; the receiver needs a fresh picture.
        video_sender->request_reference();
    }
    reliable_pending_.reset();
    video_sender->state().reliable_busy = false;
    return true;
}

bool CallMedia::send_video_datagram(const CodedFrame& frame) {
    VideoSendState& state = video_sender->state();
    FrameSocket* media = tube_->media();
    long limit = media ? media->payload_limit() : 0;
    if (static_cast<long>(frame.packet.size()) > limit) {
        // Sending it would break the datagram size the peer asked for, and a lost frame
        // leaves the receiver's picture behind: skip it and ask for a reference frame.
        ++oversize_;
        state.last_sent = frame.sequence;
        video_sender->request_reference();
        if (oversize_ == 1)
            notice_ = "video frame of " + std::to_string(frame.packet.size()) +
                      " bytes is larger than the datagram size (" + std::to_string(limit) +
                      " bytes): frames that large are not sent";
        return false;
    }
    tube_->set_frame_time(static_cast<int32_t>(relative_frame_time(frame)));
    int width = params_.peer_v2 ? 4 : 1;
    std::string_view bytes(reinterpret_cast<const char*>(frame.packet.data()), frame.packet.size());
    if (tube_->send_mm(bytes, kVideoChannelByte, 0, width, 0) != 1) {
        ++skipped_;
        return false;
    }
    count_frame_sent(frame);
    return true;
}

void CallMedia::count_frame_sent(const CodedFrame& frame) {
    ++frames_sent_;
    monitors_[kVideoFramesSent].add(1);
    monitors_[kVideoBitsSent].add(bits_of(frame.packet.size()));
}

void CallMedia::send_audio() {
    if (!audio_sender)
        return;
    bool reliable = reliable_audio_in_use() && flush_reliable_audio();
    if (!reliable)
        reliable_audio_pending_.clear();
    BroadcastQ& queue = audio_sender->queue();
    BroadcastEntry entry;
    while (queue.remove(-1, &entry)) {
        // Speech that waited this long behind a stalled stream is worth nothing any more.
        if (reliable && reliable_audio_pending_.size() >= kMaxPendingAudio)
            continue;
        AudioBytes coded;
        if (!audio_sender->encode(entry.buffer, coded))
            continue;
        if (!sent_any_audio_) {
            sent_any_audio_ = true;
            first_audio_sequence_ = entry.sequence;
        }
        auto frame_time = static_cast<uint32_t>(entry.sequence - first_audio_sequence_);
        auto coder = static_cast<uint32_t>(audio_sender->codec());
        std::string_view bytes(reinterpret_cast<const char*>(coded.data()), coded.size());
        monitors_[kAudioBitsSent].add(bits_of(coded.size()));
        if (reliable) {
            reliable_audio_pending_.push_back(pack_audio_block(bytes, frame_time, coder));
            reliable = flush_reliable_audio();
            if (reliable)
                continue;
            // The stream failed: this buffer goes as a datagram below.
            reliable_audio_pending_.clear();
        }
        tube_->put_mm(kAudioChannel, bytes, static_cast<uint8_t>(coder * 8), frame_time, 4, 0);
        if (!audio_receiver) {
            repeats_.append(coded, frame_time, entry.sequence, coder);
            if (!repeat_timer_.is_running()) {
                repeat_timer_.start_periodic(kRepeatMs);
                repeat_restarted_ = true;
            }
        }
    }
}

bool CallMedia::flush_reliable_audio() {
    while (!reliable_audio_pending_.empty()) {
        int r = reliable_->send_block(ReliableKind::audio, reliable_audio_pending_.front());
        if (r == -2)
            return true;
        if (r == -1)
            return false;
        reliable_audio_pending_.pop_front();
    }
    return true;
}

void CallMedia::send_audio_repeats() {
    if (!repeat_timer_.is_running() || !repeat_timer_.fired())
        return;
    if (repeats_.count() == 0) {
        repeat_timer_.stop();
        return;
    }
    if (repeat_restarted_) {
        repeat_timer_.start_periodic(kRepeatMs);
        repeat_target_ = repeats_.count();
        repeat_restarted_ = false;
    }
    do {
        BroadcastEntry entry;
        repeats_.remove(-1, &entry);
        std::string_view bytes(reinterpret_cast<const char*>(entry.buffer.data()),
                               entry.buffer.size());
        tube_->put_mm(kAudioChannel, bytes, static_cast<uint8_t>(entry.extra * 8 + kRepeatBit),
                      static_cast<uint32_t>(entry.time), 4, 0);
    } while (repeats_.count() > 0 && repeats_.count() >= repeat_target_);
}

} // namespace kavox
