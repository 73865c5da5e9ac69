/*
 * Runs one call's state machine. On each pass, service() checks the linger and stop requests, then
 * does the work of the current phase: lookup, connect, negotiation, prompt, connected media, or a
 * string dialogue with an older client. It tears the channel down once it is closed. States map to
 * coarser phases, and enter() starts or stops timers only when the phase changes. Outgoing control
 * values wait in queue_ until the tube takes them. Incoming ones go to the caller or callee
 * handler, or to dispatch_control once connected. close() keeps the first reason given. teardown
 * releases media, tube, chat and listener, then notifies the UI and the closed handler.
 */
#include "call/mm_channel.h"

#include <algorithm>
#include <climits>

#include "call/call_directory.h"
#include "call/channel_list.h"
#include "call/statistics.h"
#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "net/net_layer.h"
#include "net/tube_address.h"
#include "values/settings.h"

namespace kavox {

namespace {

// The pinger and both pause flags start at 0 in the local sync map.
vc make_sync_map() {
    vc m = vc::make_map();
    for (const char* name : {kSyncPinger, kSyncPauseAudio, kSyncPauseVideo})
        m.add_kv(vc(name), vc(0));
    return m;
}

} // namespace

MMChannel::MMChannel(int id)
    : id_(id), linger_timer_("linger"), lookup_timer_("lookup"), setup_timer_("setup"),
      sync_timer_("sync"), pinger_timer_("pinger"), drop_timer_("drop"),
      local_sync_(make_sync_map()), remote_sync_(vc::make_map()), sync_manage_(local_sync_) {
    // The display name is "-" followed by the id, so channel 7 starts as "-7".
    display_name_ = "-" + std::to_string(id);
}

MMChannel::~MMChannel() {
    // A lookup still pending is cancelled even when teardown never ran.
    if (lookup_)
        lookup_->cancel();
}

void MMChannel::status(const std::string& text) {
    if (ui_hooks().call_status)
        ui_hooks().call_status(id_, text);
}

// Answering and calling share a phase, so moving between them restarts no timer. Unlisted states
// fall into closing.
MMChannel::Phase MMChannel::phase_of(int state) {
    switch (state) {
    case kCreated:
        return Phase::created;
    case kLookingUp:
        return Phase::lookup;
    case kConnecting:
        return Phase::connect;
    case kAnswering:
    case kCalling:
        return Phase::negotiate;
    case kPrompting:
        return Phase::prompt;
    case kConnected:
        return Phase::connected;
    case kOldMessages:
        return Phase::old_messages;
    default: // failed, rejection sent
        return Phase::closing;
    }
}

// `from` is read before state_ changes. A move within one phase only updates state_. For example,
// kAnswering to kCalling keeps the set-up timer running, while kCalling to kConnected stops it and
// starts the sync and pinger timers.
void MMChannel::enter(State next) {
    Phase from = phase(), to = phase_of(next);
    state_ = next;
    if (from == to)
        return;
    switch (from) {
    case Phase::lookup:
        lookup_timer_.stop();
        break;
    case Phase::connected:
        sync_timer_.stop();
        pinger_timer_.stop();
        drop_timer_.stop();
        break;
    default:
        break;
    }
    switch (to) {
    case Phase::lookup:
        lookup_timer_.start_oneshot(kLookupMs);
        break;
    case Phase::negotiate:
        // A peer that never answers ends here, and so does a prompt nobody answers.
        setup_timer_.start_oneshot(channel_list().setup_ms());
        break;
    case Phase::connected:
        setup_timer_.stop();
        sync_timer_.start_periodic(kSyncMs);
        pinger_timer_.start_periodic(kPingerMs);
        break;
    case Phase::closing:
        // A rejection waits for the caller's next value within what is left of the set-up time.
        if (next == kFailed)
            setup_timer_.stop();
        break;
    case Phase::old_messages:
        // The dialogue is short: a client that lingers is let go.
        setup_timer_.start_oneshot(channel_list().setup_ms());
        break;
    case Phase::created:
    case Phase::connect:
    case Phase::prompt:
        break;
    }
}

// Does not close the channel: it stays open in the closing phase with the set-up timer stopped. It
// then ends only through a closed or silent connection, or a stop request.
void MMChannel::fail(const std::string& why) {
    reason_ = why;
    enter(kFailed);
    status(why);
}

// Only the first reason is kept; later calls just stop the drop timer.
void MMChannel::close(CloseReason reason) {
    if (close_reason_ == kOpen)
        close_reason_ = reason;
    drop_timer_.stop();
}

void MMChannel::restore_listener() {
    // The flag makes repeated calls restore the listener once.
    if (parked_listener_) {
        parked_listener_ = false;
        net_layer().restore_call_listener();
    }
}

std::string MMChannel::remote_handle() const {
    return peer_.handle.value_or("<unknown>");
}

std::string MMChannel::remote_name() const {
    return peer_.username.value_or("?");
}

std::string MMChannel::remote_uid_key() const {
    return peer_.uid ? uid_key(*peer_.uid) : std::string();
}

vc MMChannel::remote_uid() const {
    return peer_.uid && checked_bytes(*peer_.uid) ? *peer_.uid : vc("00000000000000000000");
}

// The linger and stop checks run before the phase work so they close the channel on this same
// pass. Each later step rechecks open() because any send or receive may close it. Returns false on
// the pass that tears the channel down.
bool MMChannel::service() {
    if (linger_timer_.is_running() && linger_timer_.fired()) {
        linger_timer_.stop();
        reason_ = "idle";
        close(kByUser);
    }
    if (stop_requested_) {
        status("Connection stopped.");
        // The user's own hang-up: not "No answer", whatever state the call was in.
        reason_ = "closed by user";
        // This overwrites a reason the linger check may have set just above.
        close(kByUser);
    }
    if (open()) {
        switch (phase()) {
        case Phase::created: // nothing until a call is placed or answered
            break;
        case Phase::lookup: // the lookup timer runs
            lookup_step();
            break;
        case Phase::connect:
            connect_step();
            break;
        case Phase::prompt: // the user's answer, or the set-up timer
            if (answer_)
                finish_prompt();
            tick();
            exchange();
            break;
        case Phase::negotiate: // the peer's record or answer, or the set-up timer
        case Phase::closing:   // a rejection sent: the next value or a disconnect ends it
            tick();
            exchange();
            break;
        case Phase::old_messages: // strings until the older client hangs up or lingers
            // This phase does not run tick(), so the set-up timer is checked here; its expiry
            // reads "timeout" rather than "No answer".
            if (setup_timer_.fired()) {
                reason_ = "timeout";
                close(kByEngine);
                break;
            }
            send_queued();
            if (open())
                send_old_strings();
            if (open())
                receive_old_strings();
            break;
        case Phase::connected: // timers, chat, control values, media
            tick();
            if (open() && chat_)
                chat_fan_out();
            exchange();
            if (open())
                service_media();
            update_pause_display();
            break;
        }
    }
    if (!open()) {
        teardown();
        return false;
    }
    return true;
}

// Queued values go out before new ones are read, and the silence check comes last.
void MMChannel::exchange() {
    if (!tube_)
        return;
    if (open())
        send_queued();
    if (open())
        receive_control();
    if (open())
        check_peer_silence();
}

void MMChannel::tick() {
    if (!tube_ || !open())
        return;
    // Set-up timer expiry reads "No answer" in every phase that ticks, including prompt and
    // closing.
    if (setup_timer_.is_running() && setup_timer_.fired()) {
        setup_timer_.stop();
        reason_ = "No answer";
        close(kByEngine);
        return;
    }
    // A zero result from the tube's tick means the connection is gone.
    if (tube_->tick() == 0) {
        reason_ = "connection closed";
        close(kByEngine);
        return;
    }
    // The sync, pinger and drop timers matter only once connected.
    if (state_ != kConnected)
        return;
    if (sync_timer_.fired())
        sync_tick();
    if (pinger_timer_.fired()) {
        SyncVar pinger(local_sync_, kSyncPinger);
        // Increments so that the next sync_tick has a change to send.
        pinger.set(pinger.get() + 1);
    }
    // The drop timer runs only after something starts it; leaving the connected phase and close()
    // both stop it.
    if (drop_timer_.is_running() && drop_timer_.fired())
        send_loss_report();
}

void MMChannel::check_peer_silence() {
    // Applies only to a live, connected transport. The message shows whole seconds, truncating
    // kPeerSilenceMs / 1000.
    if (!tube_->is_live_transport() || !tube_->connected() || tube_->silent_ms() < kPeerSilenceMs)
        return;
    status("nothing heard from the peer for " + std::to_string(kPeerSilenceMs / 1000) +
           " s: connection lost");
    reason_ = "connection closed";
    close(kByEngine);
}

// A result of 1 means sent. -2 keeps the item for a later pass. Any other result closes the
// channel.
bool MMChannel::sent(int result) {
    if (result == 1)
        return true;
    // -2: the connection takes no more now; the rest goes on a later pass.
    if (result != -2) {
        reason_ = "connection closed";
        close(kByEngine);
    }
    return false;
}

// The head is removed only after it is sent. A drop marker closes the channel once everything
// queued before it has gone, and values behind it stay unsent.
void MMChannel::send_queued() {
    while (!queue_.empty()) {
        const vc& head = queue_.front();
        if (auto word = checked_bytes(head); word && *word == kDropMarker) {
            queue_.pop_front();
            close(kByEngine);
            return;
        }
        if (!sent(tube_->send_control(head)))
            return;
        queue_.pop_front();
    }
}

bool MMChannel::has_pending_output() const {
    return close_reason_ == kOpen && !queue_.empty() && tube_ && tube_->can_send_control() > 0;
}

// Reads at most kMaxControlPerPass values per pass. A failure keeps any reason already set other
// than "no reason".
void MMChannel::receive_control() {
    for (int n = 0; n < kMaxControlPerPass && close_reason_ == kOpen; ++n) {
        vc value;
        int r = tube_->recv_control(value);
        if (r == -2)
            return;
        if (r != 1) {
            if (reason_ == "no reason")
                reason_ = "connection closed";
            close(kByEngine);
            return;
        }
        switch (state_) {
        case kAnswering:
            callee_receive(value);
            break;
        case kCalling:
            caller_receive(value);
            break;
        case kConnected:
            dispatch_control(value, *this);
            break;
        // Any value arriving after a rejection ends the call as closed by the user. States not
        // listed discard what they read.
        case kRejected:
            close(kByUser);
            return;
        default:
            break;
        }
    }
}

void MMChannel::sync_tick() {
    vc changes = sync_manage_.collect_changes();
    // Nothing is queued when no sync variable changed since the last collection.
    if (changes.num_elems() > 0)
        queue_control(control_vector({vc("syncvar"), changes}));
}

void MMChannel::set_pause_video(bool on) {
    // Sets the sync variable and sends the immediate word, which the peer can act on before the
    // variable arrives.
    SyncVar(local_sync_, kSyncPauseVideo).set(on ? 1 : 0);
    queue_control(vc(on ? "pause" : "continue"));
}

void MMChannel::update_pause_display() {
    bool mine = SyncVar(local_sync_, kSyncPauseVideo).get() != 0;
    bool theirs = SyncVar(remote_sync_, kSyncPauseVideo).get() != 0;
    std::string text = mine && theirs ? "both pause"
                       : mine         ? "you pause"
                       : theirs       ? "they pause"
                                      : "";
    // The hook is called only when the text changes, not on every pass.
    if (text == pause_text_)
        return;
    pause_text_ = text;
    if (ui_hooks().pause_display)
        ui_hooks().pause_display(id_, text);
}

void MMChannel::service_media() {
    // The peer's "pause" takes effect at once; its sync variable follows up to a second later.
    bool paused = paused_by_peer_ || SyncVar(local_sync_, kSyncPauseVideo).get() != 0 ||
                  SyncVar(remote_sync_, kSyncPauseVideo).get() != 0;
    media_.service(paused);
    std::string notice = media_.take_notice();
    if (!notice.empty())
        status(notice);
    // The mask is taken even when no statistics hook is set, so those flags are consumed either
    // way. While the peer pauses, received-video statistics are withheld.
    int mask = media_.take_statistics_mask();
    if (paused_by_peer_)
        mask &= ~kStatRecvVideo;
    if (!ui_hooks().call_statistics)
        return;
    for (int group : {kStatSendVideo, kStatRecvVideo, kStatAudio})
        if (mask & group)
            ui_hooks().call_statistics(id_, statistics(group));
}

void MMChannel::set_incoming_throttle(int64_t kbps) {
    // The sync variable holds an int, so the rate is capped. For example, 3,000,000,000 kbps is
    // stored as 2147483647.
    SyncVar(local_sync_, kSyncIncomingThrottle)
        .set(static_cast<int>(std::min<int64_t>(kbps, INT32_MAX)));
}

void MMChannel::on_drop_report(int percent) {
    peer_loss_ = percent;
    // Whichever call it came from, the report steers the one video source.
    if (VideoSourceChannel* source = channel_list().sources().video())
        source->loss_report(percent);
    // The speech coder of this call adds redundancy while its peer loses packets.
    if (media_.audio_sender)
        media_.audio_sender->loss_report(percent);
}

void MMChannel::on_pause() {
    paused_by_peer_ = true;
}

void MMChannel::on_continue() {
    paused_by_peer_ = false;
}

void MMChannel::on_chat(const std::string& sender, const std::string& text) {
    // A peer's line is never a system line, whatever sender it names.
    if (chat_ && ui_hooks().new_chat_display)
        ui_hooks().new_chat_display(id_, sender, text, false);
}

void MMChannel::on_private_chat(const vc& events) {
    if (!pchat_)
        return;
    // A plain string becomes one "p" event; anything else is applied as a vector of events.
    if (auto text = checked_bytes(events))
        peer_private_.apply(control_vector({control_vector({vc("p"), vc(*text)})}));
    else
        peer_private_.apply(events);
    if (ui_hooks().new_chat_char_display)
        ui_hooks().new_chat_char_display(id_, peer_private_.text());
}

void MMChannel::on_syncvar(const vc& changes) {
    // The copy lets each watched name be compared before and after. The hook fires only when the
    // changes applied and the hook is set.
    vc before = remote_sync_.copy();
    if (!SyncManage::apply_changes(remote_sync_, changes) || !ui_hooks().sync_changed)
        return;
    for (const char* name :
         {kSyncBwLimitIncoming, kSyncBwLimitOutgoing, kSyncAudioDecoders, kSyncAudioCoders,
          kSyncPinger, kSyncPauseAudio, kSyncPauseVideo, kSyncIncomingThrottle}) {
        vc was, now;
        bool had = before.find(vc(name), was), has = remote_sync_.find(vc(name), now);
        std::string was_text = had ? was.stringrep() : "", now_text = has ? now.stringrep() : "";
        // A name counts as changed when it appeared, disappeared or printed differently. A removed
        // name is reported with empty text.
        if (had != has || was_text != now_text)
            ui_hooks().sync_changed(id_, name, has ? now.printon() : "");
    }
}

void MMChannel::send_public_chat(const std::string& text) {
    vc line = control_vector(
        {vc("chat"), vc(std::string_view(settings().user.username)), vc(std::string_view(text))});
    queue_control(line);
    // The stored line and counter let channels repeating this one detect a new line.
    last_public_ = line;
    ++line_count_;
}

void MMChannel::send_private_keys(const std::string& text) {
    queue_control(control_vector({vc("c"), keystroke_events(text)}));
}

void MMChannel::post_system_line(const std::string& text) {
    if (ui_hooks().new_chat_display)
        ui_hooks().new_chat_display(id_, kSystemSender, text, true);
}

void MMChannel::chat_fan_out() {
    ChannelList& list = channel_list();
    if (keyboard_owner_) {
        if (!list.has_typed_line())
            return;
        for (int other : list.ids()) {
            MMChannel* c = list.find(other);
            if (c && c != this && c->repeat_of() == id_ && c->open() &&
                c->line_count() != line_count_)
                return;
        }
        std::string line = list.take_typed_line();
        send_public_chat(line);
        if (ui_hooks().new_chat_display)
            ui_hooks().new_chat_display(id_, settings().user.username, line, false);
        return;
    }
    MMChannel* owner = repeat_of_ >= 0 ? list.find(repeat_of_) : nullptr;
    if (owner && owner->line_count() != line_count_) {
        queue_control(owner->last_public_line());
        line_count_ = owner->line_count();
    }
}

void MMChannel::send_loss_report() {
    // Skipped while the control channel takes nothing. The counters are reset after each report,
    // so each percentage covers the interval since the previous one.
    if (!tube_ || tube_->can_send_control() <= 0)
        return;
    FrameSocket::Stats s = tube_->stats();
    own_receive_loss_ = loss_percent(static_cast<long>(s.lost), static_cast<long>(s.received));
    queue_control(control_vector({vc("drop"), vc(own_receive_loss_)}));
    tube_->set_stats(FrameSocket::Stats{});
}

std::string MMChannel::statistics(int mask) const {
    StatisticsInputs in;
    in.own_name = settings().user.username;
    in.remote_name = peer_.username.value_or("");
    media_.fill_statistics(in);
    in.peer_loss = peer_loss_;
    in.own_receive_loss = own_receive_loss_;
    return statistics_line(mask, in);
}

void MMChannel::teardown() {
    if (lookup_) {
        lookup_->cancel();
        lookup_.reset();
    }
    // An outgoing call the engine ended before the callee answered.
    if (outgoing_ && state_ == kCalling && close_reason_ == kByEngine) {
        reason_ = "No answer";
        status("No answer");
    }
    // "no reason" is the unset value; it is replaced according to who closed the channel.
    if (reason_ == "no reason")
        reason_ = close_reason_ == kByUser ? "closed by user" : "connection closed";
    std::string name = log_safe(remote_handle());
    media_.video_decoder.reset();
    // The reliable streams live on the tube's data channels.
    media_.release_transport();
    // More than one owner means another holder shares the tube, so only the control part is
    // dropped here.
    if (tube_ && tube_.use_count() > 1) {
        // A transfer split off this channel still uses the tube's data channel; the tube
        // goes with the last such transfer.
        core_log().write("disconnect shared link to ", name.c_str(), "\n");
        tube_->drop_control();
        tube_.reset();
    } else if (tube_) {
        core_log().write("destroy link to ", name.c_str(), "\n");
        tube_->drop_all();
        tube_.reset();
    }
    if (pchat_) {
        core_log().write("private chat shutdown\n");
        pchat_ = false;
    }
    // A quick call, or one not yet connected, gets no disconnect line.
    if (state_ == kConnected && !quick_)
        post_system_line("user \"" + remote_name() + "\" disconnected from you...");
    if (chat_) {
        channel_list().leave_chat(*this);
        chat_ = false;
    }
    // A source goes with its last user (logged there).
    media_.stop();
    restore_listener();
    if (ui_hooks().call_closed)
        ui_hooks().call_closed(id_, reason_);
    // Moved into a local, so the handler runs from an object this frame owns.
    if (auto closed = std::move(closed_handler_))
        closed(reason_);
}

void MMChannel::on_ok() {
    if (reply_handler_)
        reply_handler_(*this, "ok");
}

void MMChannel::on_message_reply(const std::string& word) {
    if (reply_handler_)
        reply_handler_(*this, word);
}

void MMChannel::on_msg(const vc& payload) {
    if (message_handler_)
        message_handler_(*this, payload);
}

std::string MMChannel::peer_host() const {
    // The peer's own host is preferred, with host_ as the fallback.
    return address_host(peer_host_.empty() ? host_ : peer_host_);
}

void MMChannel::send_old_strings() {
    while (tube_ && !old_out_.empty()) {
        // Same back-pressure rule as send_queued: an unsent string stays at the front.
        if (!sent(tube_->send_control_string(old_out_.front())))
            return;
        old_out_.pop_front();
    }
}

void MMChannel::receive_old_strings() {
    SimpleSocket* control = tube_ ? tube_->control() : nullptr;
    for (int n = 0; control && n < kMaxControlPerPass && open(); ++n) {
        std::string text;
        // Every string goes to the handler, short ones too: a picture holding "<E>" arrives
        // in pieces of any length.
        if (control->recv_delimited(text, "<E>", kMaxOldStringBytes) == 1) {
            if (raw_handler_)
                raw_handler_(*this, text);
            continue;
        }
        // Any other receive result closes the channel only once the socket is gone; otherwise it
        // waits for the next pass.
        if (!control->has_socket()) {
            reason_ = "connection closed";
            close(kByEngine);
        }
        return;
    }
}

} // namespace kavox
