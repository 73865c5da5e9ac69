/*
 * Codes pictures from one video input once for every attached call, in two forms: DCT frames
 * through KtCoderColor and VP8 frames through Vp8Coder, each published as the latest frame of its
 * kind. Calls register their VideoSendState with attach and detach. service, called repeatedly,
 * turns timer firings into due flags, asks whether the calls of each kind can take a frame, and
 * codes one captured picture for whichever kinds can. Reference and key frames are forced by new
 * users, coder refusals, loss reports and the reference timer. The DCT packets since the last
 * reference are kept so coded_picture can rebuild what a receiver shows.
 */
#include "call/video_source_channel.h"

#include <algorithm>

#include "call/rate_control.h"
#include "core/clock.h"
#include "media/video_decoder.h"
#include "media/video_input.h"
#include "values/settings.h"

namespace kavox {

namespace {

uint32_t frame_interval_setting() {
    // The maximum frame rate, 10 when unset, is read once at construction to fix the frame timer's
    // period.
    double rate = settings().rates.max_frame_rate_value().value_or(10);
    return frame_interval_ms(static_cast<int64_t>(rate));
}

uint32_t ref_interval_setting() {
    long ms = settings().rates.ref_interval_ms().value_or(10000);
    // The default is 10000 ms; clamping to 0..86400000 (one day) keeps a negative or huge setting
    // from wrapping in the unsigned cast.
    return static_cast<uint32_t>(std::clamp<long>(ms, 0, 86400000));
}

// Chroma handed in at full size follows the colour-quality setting; smaller planes come
// from a planar capture format.
int chroma_mode_for(const VideoFrame& f) {
    // With no chroma planes the frame is grey. For a luma width of 320, chroma width 80 gives
    // quarter, 160 gives half, and 320 follows the colour-quality setting.
    if (f.cb.empty() || f.cr.empty())
        return kChromaGrey;
    if (f.cb.width * 4 <= f.width)
        return kChromaGivenQuarter;
    if (f.cb.width * 2 <= f.width)
        return kChromaGivenHalf;
    return settings().codec.color_quality;
}

} // namespace

// On failure the error text comes from media_state().video_error. A channel built here stops the
// video input when it is destroyed.
std::unique_ptr<VideoSourceChannel> VideoSourceChannel::open(int id, std::string& error) {
    if (!start_video_input(false)) {
        error = media_state().video_error;
        return nullptr;
    }
    return std::make_unique<VideoSourceChannel>(id, *media_state().video_source, true);
}

VideoSourceChannel::VideoSourceChannel(int id, VidAquire& input, bool stops_input)
    : id_(id), input_(input), stops_input_(stops_input), coder_(media_state().tables),
      frame_timer_(KtTimer::periodic_from_now(frame_interval_setting(), "frame")),
      ref_timer_("ref"), ref_interval_(ref_interval_setting()) {
    apply_codec_settings(settings().codec, coder_);
    const RatesXfer& rates = settings().rates;
    // In sync mode the first reference is due after 1000 ms as a one-shot, which service turns
    // into a periodic timer once it fires; send_refs is read only in this mode.
    if (rates.sync) {
        ref_timer_.start_oneshot(kFirstRefMs);
        send_refs_ = rates.send_refs;
    } else {
        ref_timer_.start_periodic(ref_interval_);
    }
}

VideoSourceChannel::~VideoSourceChannel() {
    if (stops_input_)
        stop_video_input();
}

std::string VideoSourceChannel::name() const {
    return "<<vid source>>-" + std::to_string(id_);
}

void VideoSourceChannel::attach(VideoSendState& call) {
    // Only the pointer is kept, and service reads it on every pass, so a call must detach before
    // its state goes. Attaching twice adds two entries, which a single detach removes together.
    users_.push_back(&call);
    // A new receiver has no picture to apply differences to.
    (call.vp8 ? force_key_ : force_reference_) = true;
}

void VideoSourceChannel::detach(VideoSendState& call) {
    users_.erase(std::remove(users_.begin(), users_.end(), &call), users_.end());
}

void VideoSourceChannel::loss_report(long percent) {
    peer_loss_ = percent;
    // The timer restarts only when respond_to_loss asks for it, and then at the interval it
    // returns.
    LossResponse r = respond_to_loss(percent, settings().rates.auto_quality, ref_interval_,
                                     high_loss_, ref_interval_setting());
    high_loss_ = r.high_loss;
    if (r.restart_ref_timer) {
        ref_interval_ = r.ref_interval_ms;
        ref_timer_.start_periodic(ref_interval_);
    }
}

bool VideoSourceChannel::has_users(bool vp8) const {
    return std::any_of(users_.begin(), users_.end(),
                       [vp8](const VideoSendState* u) { return u->vp8 == vp8; });
}

bool VideoSourceChannel::calls_can_take_frame(bool sync_mode, bool vp8) const {
    if (!has_users(vp8))
        return false;
    // Outside sync mode it is enough that one call of this kind can send and is not paused.
    if (!sync_mode)
        return std::any_of(users_.begin(), users_.end(), [vp8](const VideoSendState* u) {
            return u->vp8 == vp8 && u->can_send && !u->paused;
        });
    const auto& latest = vp8 ? latest_vp8_ : latest_;
    int64_t newest = latest ? latest->sequence : 0;
    // In sync mode every unpaused call of this kind must have sent the newest frame and have no
    // reliable send pending; with no frame yet, the newest sequence is 0.
    return std::all_of(users_.begin(), users_.end(), [newest, vp8](const VideoSendState* u) {
        return u->vp8 != vp8 || u->paused || (u->last_sent == newest && !u->reliable_busy);
    });
}

int VideoSourceChannel::vp8_share_kbps() const {
    int64_t share = 0;
    for (const VideoSendState* u : users_)
        if (u->vp8 && u->rate_kbps > 0)
            share = share == 0 ? u->rate_kbps : std::min(share, u->rate_kbps);
    if (share == 0)
        return Vp8Coder::kDefaultKbps;
    return static_cast<int>(std::min<int64_t>(share * kVp8RatePercent / 100, 100000));
}

void VideoSourceChannel::service(bool sync_mode) {
    if (frame_timer_.fired())
        frame_due_ = true;
    if (ref_timer_.fired()) {
        ref_due_ = true;
        // A fired one-shot has stopped, and a loss report may have changed the interval, so either
        // case restarts the timer at the current interval.
        if (!ref_timer_.is_running() || ref_timer_.period() != ref_interval_)
            ref_timer_.start_periodic(ref_interval_);
    }
    // VP8 frames build on each other: every call taking them must have taken the last one,
    // whatever the mode.
    bool dct = calls_can_take_frame(sync_mode, false);
    bool vp8 = calls_can_take_frame(true, true);
    // When nothing can be coded yet, frame_due_ stays set, so the next pass tries again.
    if (!frame_due_ || !(dct || vp8) || !input_.has_frame())
        return;
    VideoFrame frame;
    if (!input_.get_frame(frame))
        return;
    frame_due_ = false;
    bool ref_now = false;
    // A due reference is taken only in sync mode and only when auto quality or sending references
    // is on; otherwise it stays due.
    if (sync_mode && ref_due_ && (settings().rates.auto_quality || send_refs_)) {
        ref_now = true;
        ref_due_ = false;
    }
    if (dct)
        code(frame, !sync_mode || force_reference_ || high_loss_ || ref_now);
    if (vp8)
        code_vp8(frame, ref_now);
}

void VideoSourceChannel::code_vp8(const VideoFrame& frame, bool reference) {
    uint32_t now = ms_now();
    // Under high loss a key frame is forced once 1000 ms have passed since the last one.
    bool key =
        force_key_ || reference || (high_loss_ && ms_diff(now, last_key_ms_) >= kVp8LossKeyMs);
    vp8_.set_target_kbps(vp8_share_kbps());
    std::vector<std::uint8_t> packet = vp8_.code(frame, key);
    if (packet.empty())
        return;
    // force_key_ is cleared only once a packet came out; the reference flag is read back from the
    // coder, which may choose a key frame itself.
    force_key_ = false;
    auto coded = std::make_shared<CodedFrame>();
    coded->vp8 = true;
    coded->reference = vp8_.last_was_key();
    if (coded->reference)
        last_key_ms_ = now;
    coded->packet = std::move(packet);
    coded->sequence = ++vp8_frames_coded_;
    coded->time_ms = frame.capture_ms;
    latest_vp8_ = std::move(coded);
}

void VideoSourceChannel::code(const VideoFrame& frame, bool reference) {
    coder_.set_chroma_mode(chroma_mode_for(frame));
    std::vector<std::uint8_t> packet = coder_.code_color(frame.y, frame.cb, frame.cr, reference,
                                                         frame.rgb.empty() ? nullptr : &frame.rgb);
    if (packet.empty()) {
        // The coder answers nothing for a frame it could not send; it codes the next one
        // as a reference frame itself.
        force_reference_ = true;
        return;
    }
    force_reference_ = false;
    auto coded = std::make_shared<CodedFrame>();
    // The high bit of the packet's first byte marks a reference frame.
    coded->reference = (packet[0] & 0x80) != 0;
    coded->packet = std::move(packet);
    coded->sequence = ++frames_coded_;
    coded->time_ms = frame.capture_ms;
    keep_packet(*coded);
    latest_ = std::move(coded);
}

void VideoSourceChannel::keep_packet(const CodedFrame& frame) {
    // A reference starts the list afresh. When 600 packets have piled up, the list is emptied and
    // the packet is not kept, so later ones are dropped too until the next reference.
    if (frame.reference)
        since_reference_.clear();
    else if (since_reference_.size() >= kMaxKeptPackets)
        since_reference_.clear(); // too long since a reference: no picture until the next
    if (frame.reference || !since_reference_.empty())
        since_reference_.push_back(frame.packet);
}

bool VideoSourceChannel::coded_picture(ImagePlane& out) const {
    if (since_reference_.empty())
        return false;
    // A fresh decoder replays every kept packet in order; any packet that fails to decode gives
    // false.
    KtDecoderColor decoder(media_state().tables);
    for (const auto& packet : since_reference_)
        if (!decoder.decode_packet(packet.data(), packet.size()))
            return false;
    out = decoder.picture();
    return true;
}

} // namespace kavox
