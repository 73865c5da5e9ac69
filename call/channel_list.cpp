/*
 * Keeps every call channel of the process in one vector indexed by channel id, and drives them. A
 * service pass may share the link speed among connected calls. It then services the shared sources
 * and each channel, destroying those that end, and then the transfers. The list also accepts
 * incoming connections into new channels, counts streams for the status display and finds
 * duplicate calls to a user. It keeps the typed-chat grouping too: one open channel owns the
 * keyboard and the others repeat it.
 */
#include "call/channel_list.h"

#include "call/call_directory.h"
#include "call/mm_channel.h"
#include "call/rate_control.h"
#include "call/transfer_list.h"
#include "core/kt_log.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "values/settings.h"

namespace kavox {

// The shared sources take their ids through reserve_id, from the same vector as the calls, so a
// source and a call never share an id.
ChannelList::ChannelList()
    : sources_([this] { return reserve_id(); }),
      share_timer_(KtTimer::periodic_from_now(kShareLinkMs, "bw_adj")),
      media_(std::make_unique<FakeMediaFactory>()), setup_ms_(MMChannel::kSetupMs),
      drop_ms_(MMChannel::kDropMs) {}

ChannelList::~ChannelList() = default;

ChannelList& channel_list() {
    return ServiceSlot<ChannelList>::get("channel list");
}

MMChannel& ChannelList::create() {
    // The new id is the index of its slot. Slots are only emptied, never removed, so an id stays
    // unique for the run and find() is a plain index.
    int id = static_cast<int>(channels_.size());
    channels_.push_back(std::make_unique<MMChannel>(id));
    return *channels_.back();
}

MMChannel* ChannelList::find(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= channels_.size())
        return nullptr;
    return channels_[static_cast<size_t>(id)].get();
}

int ChannelList::reserve_id() {
    // The slot stays empty: the id is taken, but find() answers null for it.
    channels_.push_back(nullptr);
    return static_cast<int>(channels_.size()) - 1;
}

bool ChannelList::carries_media() const {
    if (sources_.video() || sources_.audio_in() || sources_.audio_out())
        return true;
    for (const auto& c : channels_)
        if (c && c->open() &&
            (c->has_decoder() || c->has_coder() || c->has_audio_in() || c->has_audio_out()))
            return true;
    return false;
}

bool ChannelList::sync_mode() const {
    int senders = 0;
    for (const auto& c : channels_)
        senders += c && c->open() && c->tube() && c->has_coder();
    // Sync mode holds while at most one open channel with a tube sends video, and also when none
    // does.
    return senders <= 1;
}

void ChannelList::share_link() {
    std::vector<MMChannel*> calls;
    std::vector<LinkUser> users;
    int receiving = 0;
    for (const auto& c : channels_) {
        if (!c || !c->open() || !c->tube() || c->quick_message() ||
            c->state() != MMChannel::kConnected)
            continue;
        calls.push_back(c.get());
        users.push_back({c->matched_bandwidth()});
        receiving += c->has_decoder() || c->has_audio_out();
    }
    const RatesXfer& rates = settings().rates;
    // An unset link speed counts as 15 kbps, for sending and receiving alike. A call given no
    // share keeps its channel 0 rate. Every call gets the same incoming throttle, worked out from
    // how many calls receive video or audio.
    auto shares = share_link_speed(rates.link_speed_kbps().value_or(15), users, sync_mode());
    int64_t throttle = incoming_throttle(rates.link_speed_recv_kbps().value_or(15), receiving);
    for (size_t i = 0; i < calls.size(); ++i) {
        if (shares[i])
            calls[i]->tube()->set_rate(0, channel_rate_bits(*shares[i]));
        calls[i]->set_incoming_throttle(throttle);
    }
}

std::vector<int> ChannelList::ids() const {
    std::vector<int> out;
    for (const auto& c : channels_)
        if (c)
            out.push_back(c->id());
    return out;
}

bool ChannelList::service() {
    if (share_timer_.fired())
        share_link();
    sources_.service(sync_mode());
    bool pending = false;
    bool changed = false;
    // Indexed: a pass may create channels (accepted calls) behind the current one.
    for (size_t i = 0; i < channels_.size(); ++i) {
        MMChannel* c = channels_[i].get();
        if (!c)
            continue;
        // A channel whose service answers false is over, and its slot is emptied. The disconnect
        // sound is owed only for a connected call that is not a quick message and that the user
        // did not close.
        if (!c->service()) {
            disconnect_sound_ = disconnect_sound_ || (c->state() == MMChannel::kConnected &&
                                                      !c->quick_message() &&
                                                      c->close_reason() != MMChannel::kByUser);
            channels_[i].reset();
            changed = true;
            continue;
        }
        // The pass reports pending work when any channel still has output waiting or a transfer is
        // active.
        pending = pending || c->has_pending_output();
    }
    if (changed && ui_hooks().channels_changed)
        ui_hooks().channels_changed();
    // Transfers after the calls, so an offer that arrived in this pass is served at once.
    bool transferring = transfer_list().service();
    return pending || transferring;
}

void ChannelList::clear() {
    transfer_list().clear();
    for (auto& c : channels_) {
        if (!c)
            continue;
        // Each channel is closed as if by the user and serviced once, so the close goes through
        // service() before the channel is destroyed.
        c->close(MMChannel::kByUser);
        c->service();
        c.reset();
    }
    sources_.clear();
    typed_.clear();
}

StreamCounts ChannelList::stream_counts() const {
    StreamCounts n;
    for (const auto& c : channels_) {
        if (!c)
            continue;
        // Decoders count even on channels that are no longer open or have no tube; the other
        // counts need both.
        n.video_recv += c->has_decoder();
        bool live = c->open() && c->tube();
        if (!live)
            continue;
        n.audio_recv += c->has_audio_out();
        n.video_sent += c->has_coder();
        n.audio_sent += c->has_audio_in();
        n.chat += c->keyboard_owner() || c->repeat_of() >= 0;
        n.pchat += c->has_private_chat();
    }
    return n;
}

DuplicateCall ChannelList::duplicate_call(const vc& uid, int except_id) const {
    std::string key = uid_key(uid);
    for (const auto& c : channels_) {
        if (!c || c->id() == except_id || !c->open() || c->quick_message())
            continue;
        // An empty key matches no channel, and the first matching open call decides the answer.
        if (key.empty() || c->remote_uid_key() != key)
            continue;
        return c->outgoing() && c->waiting() ? DuplicateCall::own_outgoing_being_placed
                                             : DuplicateCall::other;
    }
    return DuplicateCall::none;
}

void ChannelList::stop_outgoing_to(const vc& uid, int except_id) {
    std::string key = uid_key(uid);
    for (auto& c : channels_)
        if (c && !key.empty() && c->id() != except_id && c->outgoing() && c->waiting() &&
            c->remote_uid_key() == key)
            c->stop();
}

bool ChannelList::accept_connection(ListenerKind kind, std::unique_ptr<SimpleSocket> connection,
                                    const std::string& peer) {
    // The older clients' quick messages come without media: the control connection only.
    bool quick = kind == ListenerKind::quick_message;
    // Each may hold a picture of 1 MiB as it arrives: only a few at a time.
    if (quick && incoming_old_channels() >= kMaxOldClientChannels) {
        remote_log().write("old-qm-full", "too many older-client connections; closed ", peer);
        return false;
    }
    auto tube = std::make_unique<MMTube>();
    // When the tube does not take the connection, no channel is made. The second argument is true
    // for full calls and false for quick messages.
    if (tube->accept_control(std::move(connection), !quick) != 1)
        return false;
    MMChannel& c = create();
    if (quick)
        c.start_old_messages(std::move(tube), peer, old_receiver_);
    else
        c.start_answer(std::move(tube), peer);
    if (ui_hooks().channels_changed)
        ui_hooks().channels_changed();
    return true;
}

int ChannelList::incoming_old_channels() const {
    int n = 0;
    for (const auto& c : channels_)
        n += c && c->open() && c->quick_message() && !c->outgoing() &&
             c->state() == MMChannel::kOldMessages;
    return n;
}

std::string ChannelList::take_typed_line() {
    // Callers must make sure typed_ holds at least one line, since front() on an empty deque is
    // undefined.
    std::string line = std::move(typed_.front());
    typed_.pop_front();
    return line;
}

void ChannelList::join_chat(MMChannel& channel) {
    // The channel joins the first other open keyboard owner as a repeater and copies its line
    // count. If there is no such owner, the channel owns the keyboard itself.
    for (const auto& c : channels_) {
        if (c && c.get() != &channel && c->keyboard_owner() && c->open()) {
            channel.set_repeat_of(c->id());
            channel.set_line_count(c->line_count());
            return;
        }
    }
    channel.set_keyboard_owner(true);
}

void ChannelList::leave_chat(MMChannel& channel) {
    if (!channel.keyboard_owner()) {
        channel.set_repeat_of(-1);
        return;
    }
    channel.set_keyboard_owner(false);
    MMChannel* heir = nullptr;
    // When the owner leaves, the first of its repeaters in id order becomes the owner. Every other
    // repeater then repeats that heir and takes its line count.
    for (const auto& c : channels_) {
        if (!c || c->repeat_of() != channel.id())
            continue;
        if (!heir) {
            heir = c.get();
            heir->set_repeat_of(-1);
            heir->set_keyboard_owner(true);
        } else {
            c->set_repeat_of(heir->id());
            c->set_line_count(heir->line_count());
        }
    }
}

} // namespace kavox
