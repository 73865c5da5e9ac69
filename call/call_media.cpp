/*
 * Moves one connected call's media over an MMTube. start() sets the video rate on channel 0 and
 * the audio rate on channel 3 and opens the reliable streams. Each service pass then reads
 * datagrams and reliable blocks into the decoder and the playout buffer, and sends video frames
 * and captured audio out. Video goes as one datagram, as VP8 fragments or as one reliable block.
 * Audio goes through a single held datagram or a queue of reliable blocks, and when this side
 * plays none of the peer's audio, sent buffers are repeated every 80 ms. Rate monitors count
 * traffic each way and feed the statistics mask.
 */
#include "call/call_media.h"

#include <algorithm>
#include <utility>

#include "call/rate_control.h"
#include "call/statistics.h"
#include "media/audio_converter.h"
#include "media/vp8_packets.h"
#include "net/mm_tube.h"
#include "net/recording_format.h"

namespace kavox {

namespace {

int64_t bits_of(size_t bytes) {
    return static_cast<int64_t>(bytes) * 8;
}

// Channel 3 must carry one coded buffer every 80 ms, twice that when every buffer is
// repeated; a budget below that would make the audio fall further behind each second.
int64_t audio_rate_bits(AudioCodec codec, bool repeats) {
    // A datagram's charge: the payload and a 4-byte user value, plus the header estimate.
    int64_t charge =
        bits_of(audio_converted_length(codec, AudioDirection::encode, kAudioBufferBytes) + 4) + 8;
    // For example, a coded buffer of 100 bytes charges (104 × 8) + 8 = 840 bits, and 840 × 1000 /
    // 80 = 10500 bits/s, or 21000 with repeats; the budget then comes out as 14000 or 21000.
    int64_t needed = charge * 1000 / kAudioBufferMs * (repeats ? 2 : 1);
    return std::max<int64_t>(CallMedia::kAudioRateBits, needed);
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

// Channel 0's rate comes from the matched bandwidth and channel 3's from the audio coder, and both
// budgets are reset. The reliable streams are built on this tube; only the calling side starts
// their connect, to the peer's data port.
void CallMedia::start(MMTube& tube, const MediaParams& params) {
    tube_ = &tube;
    params_ = params;
    if (video_sender) {
        tube.set_rate(0, channel_rate_bits(params.bandwidth_kbps));
        tube.reset_budget(0);
        // The keepalive stays on: it is what tells a paused peer from a frozen one.
        if (FrameSocket* media = tube.media())
            media->set_payload_limit(params.datagram_bytes);
    }
    if (audio_sender) {
        // Repeats go only to a version-2 peer and only when this side plays none of the peer's
        // audio. That is the same case in which send_held_audio keeps sent buffers for repeating.
        bool repeats = params.peer_v2 && !audio_receiver;
        tube.set_rate(kSoundTubeChannel, audio_rate_bits(audio_sender->codec(), repeats));
        tube.reset_budget(kSoundTubeChannel);
    }
    reliable_ =
        std::make_unique<ReliableStreams>(tube, params.reliable_audio, params.reliable_video);
    if (params.outgoing)
        reliable_->start_connect(params.peer_data_port);
}

void CallMedia::release_transport() {
    // The streams were built on the tube, so they go first. A null tube_ makes service() do
    // nothing until start() runs again.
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
    // The reliable streams advance first, so the receives and sends below see their state for this
    // pass.
    reliable_->service();
    receive_datagrams();
    receive_reliable();
    if (audio_receiver)
        audio_receiver->poll();
    send_video(video_paused);
    send_audio();
    send_audio_repeats();
    // Each of the first six monitors that has a new reading sets bit i in mask_, where i is the
    // monitor's index. take_statistics_mask hands the mask out and clears it.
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
    in.video_codec = params_.vp8 ? "vp8" : "";
    in.audio_codec = params_.opus ? "opus" : "";
}

const char* CallMedia::audio_codec() const {
    if (audio_sender)
        return audio_codec_name(audio_sender->codec());
    return params_.opus ? "opus" : "";
}

std::string CallMedia::take_notice() {
    return std::exchange(notice_, std::string());
}

void CallMedia::receive_datagrams() {
    // A version-2 peer carries a 4-byte user value on each datagram; an older one carries 1 byte.
    int width = params_.peer_v2 ? 4 : 1;
    std::string payload;
    for (int n = 0; n < kMaxReceivesPerPass && tube_->has_mm_frame() > 0; ++n) {
        uint8_t byte = 0;
        uint32_t user_value = 0, trailer = 0;
        if (tube_->recv_mm(payload, byte, user_value, width, trailer) != 1)
            break;
        monitors_[kBitsReceived].add(bits_of(payload.size()));
        if (byte == kPictureChannelByte && video_decoder) {
            monitors_[kVideoFramesReceived].add(1);
            video_decoder->decode(payload);
        }
    }
    // Audio datagrams on channel 3 exist only between version-2 peers, and their 4-byte user value
    // is the frame time.
    if (!audio_receiver || !params_.peer_v2)
        return;
    for (int n = 0; n < kMaxReceivesPerPass; ++n) {
        uint8_t byte = 0;
        uint32_t user_value = 0, trailer = 0;
        if (tube_->get_mm(kSoundTubeChannel, payload, byte, user_value, 4, trailer) != 1)
            break;
        // The repeat bit is not looked at: the playout buffer drops a copy it already holds.
        deliver_audio(payload, user_value, sound_coder_of(byte));
    }
}

void CallMedia::deliver_audio(std::string_view coded, int64_t frame_time, int coder) {
    monitors_[kAudioBitsReceived].add(bits_of(coded.size()));
    monitors_[kBitsReceived].add(bits_of(coded.size()));
    // A coder index with no known codec drops the buffer, after it was already counted in both
    // receive monitors.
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
        // A block that does not unpack is dropped without any count or notice.
        if (auto audio = unpack_audio_block(block))
            deliver_audio(audio->coded, audio->frame_time, audio->coder);
    }
}

uint32_t CallMedia::relative_frame_time(const CodedFrame& frame) {
    // Times count from the first frame sent: a first frame at 5000 ms and a later one at 5400 ms
    // give 0 and 400.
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
    state.rate_kbps = tube_->rate(0) / 1000;
    // A frame still waiting on the reliable channel must go before any newer one, and nothing else
    // is sent until it does.
    if (reliable_pending_ && !finish_reliable_frame())
        return;
    // The link speed share holds on either transport.
    bool reliable = reliable_video_in_use();
    state.can_send = tube_->may_send(0) && (reliable ? reliable_->writable(ReliableKind::video)
                                                     : tube_->can_send_mm() > 0);
    std::shared_ptr<const CodedFrame> frame = video_sender->latest();
    if (!frame || frame->sequence <= state.last_sent || paused)
        return;
    // skipped_ counts frames held back by the channel 0 budget or by a transport that cannot take
    // more.
    if (!state.can_send) {
        ++skipped_;
        return;
    }
    if (frame->vp8 && !vp8_chain_holds(*frame))
        return;
    // The frame counts as sent once it is handed to the reliable channel, and the first attempt is
    // made at once. reliable_busy tells the sender that the frame is still waiting.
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
    // -2 is a would-block: the frame stays pending and send_video tries again on the next pass.
    if (r == -2)
        return false;
    if (r == 1) {
        // The bytes are charged to channel 0 by hand, so a reliable frame uses the same budget
        // that may_send(0) checks.
        tube_->charge_budget(0, bits_of(frame.packet.size()));
        count_frame_sent(frame);
        vp8_needs_key_ = false;
    } else {
        // Back to datagrams for the rest of the call; the receiver needs a fresh picture.
        video_sender->request_reference();
        vp8_needs_key_ = true;
    }
    reliable_pending_.reset();
    video_sender->state().reliable_busy = false;
    return true;
}

bool CallMedia::send_video_datagram(const CodedFrame& frame) {
    VideoSendState& state = video_sender->state();
    FrameSocket* media = tube_->media();
    // Without a media socket the limit is 0, so every non-empty non-VP8 frame counts as oversize.
    long limit = media ? media->payload_limit() : 0;
    if (frame.vp8) {
        // Sent or not, the frame is done with; a broken chain asks for a key frame next.
        state.last_sent = frame.sequence;
        return send_vp8_datagrams(frame, limit);
    }
    if (static_cast<long>(frame.packet.size()) > limit) {
        // Sending it would break the datagram size the peer asked for, and a lost frame
        // leaves the receiver's picture behind: skip it and ask for a reference frame.
        ++oversize_;
        state.last_sent = frame.sequence;
        video_sender->request_reference();
        // Only the first oversize frame of the call sets the notice.
        if (oversize_ == 1)
            notice_ = "video frame of " + std::to_string(frame.packet.size()) +
                      " bytes is larger than the datagram size (" + std::to_string(limit) +
                      " bytes): frames that large are not sent";
        return false;
    }
    tube_->set_frame_time(static_cast<int32_t>(relative_frame_time(frame)));
    int width = params_.peer_v2 ? 4 : 1;
    std::string_view bytes(reinterpret_cast<const char*>(frame.packet.data()), frame.packet.size());
    if (tube_->send_mm(bytes, kPictureChannelByte, 0, width, 0) != 1) {
        ++skipped_;
        return false;
    }
    count_frame_sent(frame);
    return true;
}

bool CallMedia::vp8_chain_holds(const CodedFrame& frame) {
    VideoSendState& state = video_sender->state();
    // Example: after frame 7 was sent, frame 8 follows and goes unless a key frame is owed. Frame
    // 9 would be skipped, recorded as sent, and a key frame asked for. A reference frame always
    // goes, and before any frame was sent, only a reference frame can go.
    bool follows = state.last_sent != 0 && frame.sequence == state.last_sent + 1;
    if (frame.reference || (follows && !vp8_needs_key_))
        return true;
    // The receiver misses a frame this one builds on: skip it and ask for a key frame.
    state.last_sent = frame.sequence;
    vp8_needs_key_ = true;
    video_sender->request_reference();
    return false;
}

bool CallMedia::send_vp8_datagrams(const CodedFrame& frame, long limit) {
    std::vector<std::vector<std::uint8_t>> fragments;
    if (static_cast<long>(frame.packet.size()) <= limit)
        fragments.push_back(frame.packet);
    else
        fragments = vp8_fragments(frame.packet, static_cast<size_t>(std::max(limit, 0L)));
    // The flag goes up before the first fragment and comes down only after the last one went, so
    // any early return leaves a key frame owed.
    vp8_needs_key_ = true;
    // No fragments came back for this limit (a negative limit is passed as 0), so the frame counts
    // as oversize and is not sent.
    if (fragments.empty()) {
        ++oversize_;
        return false;
    }
    tube_->set_frame_time(static_cast<int32_t>(relative_frame_time(frame)));
    int width = params_.peer_v2 ? 4 : 1;
    for (const auto& fragment : fragments) {
        std::string_view bytes(reinterpret_cast<const char*>(fragment.data()), fragment.size());
        // A fragment that cannot go breaks the frame: the next one sent is a key frame.
        if (tube_->send_mm(bytes, kPictureChannelByte, 0, width, 0) != 1) {
            ++skipped_;
            return false;
        }
    }
    vp8_needs_key_ = false;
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
    // The reliable path is used only while its stream is established and the blocks already queued
    // flush without failing; a would-block still counts as usable.
    bool reliable = reliable_audio_in_use() && flush_reliable_audio();
    // Once reliable audio is no longer usable, its queued blocks are not moved to datagrams: they
    // are counted as lost.
    if (!reliable && !reliable_audio_pending_.empty()) {
        count_audio_lost(static_cast<int64_t>(reliable_audio_pending_.size()),
                         "the reliable audio stream failed");
        reliable_audio_pending_.clear();
    }
    // A datagram that would have blocked goes before anything newer, on either transport.
    send_held_audio();
    BroadcastQ& queue = audio_sender->queue();
    // The queue is trimmed to 25 entries, and each buffer removed counts as lost.
    while (queue.count() > kMaxQueuedAudio) {
        queue.remove(-1);
        count_audio_lost(1, "audio waited too long for the link");
    }
    // Datagrams go while channel 3's budget allows; the rest waits in the queue.
    while (queue.count() > 0 &&
           (reliable || (send_held_audio() && tube_->may_send(kSoundTubeChannel)))) {
        BroadcastEntry entry;
        queue.remove(-1, &entry);
        AudioBytes coded;
        if (!audio_sender->encode(entry.buffer, coded)) {
            count_audio_lost(1, "the audio coder refused a buffer");
            continue;
        }
        ++audio_sent_;
        // Frame times count from the first buffer coded for this call: sequences 120, 121 and 122
        // give 0, 1 and 2.
        if (!sent_any_audio_) {
            sent_any_audio_ = true;
            first_audio_sequence_ = entry.sequence;
        }
        CodedAudio audio{std::string(coded.begin(), coded.end()),
                         static_cast<uint32_t>(entry.sequence - first_audio_sequence_),
                         entry.sequence, static_cast<uint32_t>(audio_sender->codec())};
        if (reliable) {
            // Speech that waited this long behind a stalled stream is worth nothing any more.
            if (reliable_audio_pending_.size() >= kMaxPendingAudio) {
                count_audio_lost(1, "audio waited too long for the link");
                continue;
            }
            monitors_[kAudioBitsSent].add(bits_of(audio.bytes.size()));
            reliable_audio_pending_.push_back(
                pack_audio_block(audio.bytes, audio.frame_time, audio.coder));
            reliable = flush_reliable_audio();
            if (reliable)
                continue;
            // The stream failed: this buffer goes as a datagram.
            reliable_audio_pending_.pop_back();
            if (held_audio_) {
                count_audio_lost(1, "the audio channel is busy");
                continue;
            }
        }
        held_audio_ = std::move(audio);
    }
    // The last buffer coded in this pass goes out now instead of waiting for the next pass.
    if (!reliable)
        send_held_audio();
}

bool CallMedia::send_held_audio() {
    if (!held_audio_)
        return true;
    const CodedAudio& audio = *held_audio_;
    // The coder index rides in the high bits of the channel byte, and the frame time rides in the
    // 4-byte user value.
    int r = tube_->put_mm(kSoundTubeChannel, audio.bytes,
                          static_cast<uint8_t>(audio.coder << kSoundCoderShift), audio.frame_time,
                          4, 0);
    if (r == -2)
        return false;
    if (r == 1) {
        monitors_[kAudioBitsSent].add(bits_of(audio.bytes.size()));
        // Sent buffers are kept for repeating only when this side plays none of the peer's audio.
        // The timer is started once, and repeat_restarted_ tells the next firing to realign it.
        if (!audio_receiver) {
            AudioBytes copy(audio.bytes.begin(), audio.bytes.end());
            repeats_.append(std::move(copy), audio.frame_time, audio.sequence, audio.coder);
            if (!repeat_timer_.is_running()) {
                repeat_timer_.start_periodic(kRepeatMs);
                repeat_restarted_ = true;
            }
        }
    } else {
        count_audio_lost(1, "the audio channel failed");
    }
    held_audio_.reset();
    return true;
}

void CallMedia::count_audio_lost(int64_t buffers, const char* why) {
    // Only the first loss of the call sets the notice; later losses only add to the count.
    if (audio_lost_ == 0)
        notice_ = std::string("audio not sent: ") + why;
    audio_lost_ += buffers;
}

bool CallMedia::flush_reliable_audio() {
    while (!reliable_audio_pending_.empty()) {
        int r = reliable_->send_block(ReliableKind::audio, reliable_audio_pending_.front());
        // -2 is a would-block: the rest stays queued, in order, and the stream still counts as
        // working. -1 means the stream failed.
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
    // The first firing after a start restarts the period and takes the number of buffers then
    // waiting as the target.
    if (repeat_restarted_) {
        repeat_timer_.start_periodic(kRepeatMs);
        repeat_target_ = repeats_.count();
        repeat_restarted_ = false;
    }
    // Each firing sends at least one repeat and keeps going while the count stays at or above the
    // target. With a target of 3 and 5 buffers waiting, three go and 2 remain.
    do {
        BroadcastEntry entry;
        repeats_.remove(-1, &entry);
        std::string_view bytes(reinterpret_cast<const char*>(entry.buffer.data()),
                               entry.buffer.size());
        tube_->put_mm(kSoundTubeChannel, bytes,
                      static_cast<uint8_t>((entry.extra << kSoundCoderShift) | kSoundRepeatBit),
                      static_cast<uint32_t>(entry.time), 4, 0);
    } while (repeats_.count() > 0 && repeats_.count() >= repeat_target_);
}

} // namespace kavox
