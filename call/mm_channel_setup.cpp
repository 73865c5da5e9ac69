/*
 * Takes a channel from its first step to the connected state on either side. A caller resolves the
 * host (start_call, then lookup_step from the posted completion or the lookup timer), opens a tube
 * from a random local control port (start_connect, connect_step), queues its configuration record
 * and waits in kCalling until caller_receive reads the callee's record or a "nok" vector. A callee
 * gets an accepted tube in start_answer; callee_receive checks the caller's record and rejects,
 * accepts or prompts, and finish_prompt completes a prompt. Both sides build streams in
 * set_up_streams and start media in connected_now. The password is stripped from the own record,
 * the peer record and the match once it has been used.
 */
#include <arpa/inet.h>
#include <sys/random.h>

#include "call/call_directory.h"
#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/rate_control.h"
#include "call/transfer_list.h"
#include "core/clock.h"
#include "core/event_loop.h"
#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "media/audio_system.h"
#include "media/video_input.h"
#include "net/winsock_errors.h"
#include "values/settings.h"

namespace kavox {

namespace {

// True only for text that inet_pton takes as an IPv4 address; such a host starts no lookup.
bool is_dotted_address(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// 32000 + 10 * (r mod 3000): the control port and its five datagram neighbours of one
// call never overlap another call's. r is unsigned, so no absolute value can overflow.
int random_control_port() {
    uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r = ms_now();
    // Example: r = 4500 gives 4500 % 3000 = 1500 and port 32000 + 15000 = 47000; the highest
    // result is 61990.
    return 32000 + 10 * static_cast<int>(r % 3000);
}

// Keeps the order of the numbers; an empty list gives an empty vector.
vc int_vector(const std::vector<int>& numbers) {
    vc v = vc::make_vector();
    for (int n : numbers)
        v.append(vc(n));
    return v;
}

// The one failure connect_step answers with a fresh local port instead of failing.
bool address_in_use(const MMTube& tube) {
    return tube.lost_to(WSAEADDRINUSE);
}

} // namespace

void MMChannel::start_call(const std::string& host, int port, std::optional<std::string> pw) {
    outgoing_ = true;
    call_pw_ = std::move(pw);
    host_ = host;
    port_ = port > 0 ? port : kDefaultPort;
    enter(kLookingUp);
    status("Looking up name...");
    // No lookup is started; lookup_step connects to host_ itself once it runs.
    if (is_dotted_address(host))
        return;
    // The completion captures the id, not this, so it cannot reach a channel that has gone.
    int id = id_;
    EventLoop* loop = channel_list().loop();
    lookup_ = HostLookup::start(host, [loop, id] {
        // Without a loop nothing is posted, and the result is seen only when lookup_step is run
        // some other way.
        if (loop)
            loop->post([id] {
                // Delivered by id: a channel that went meanwhile is simply not found.
                if (MMChannel* c = channel_list().find(id))
                    c->lookup_step();
            });
    });
}

void MMChannel::start_message(const std::string& host, int port) {
    // Set before start_call so connect_step builds a message record and caller_connected makes the
    // channel quick.
    msg_channel_ = true;
    start_call(host, port);
}

void MMChannel::start_old_send(const std::string& host, int port, RawHandler handler) {
    // old_send_ makes connect_step skip the records and enter kOldMessages once connected.
    old_send_ = true;
    quick_ = true;
    raw_handler_ = std::move(handler);
    display_name_ = "<<old QM>>-" + std::to_string(id_);
    start_call(host, port);
}

void MMChannel::lookup_step() {
    // A completion posted after the channel failed, closed or moved on does nothing.
    if (state_ != kLookingUp || close_reason_ != kOpen)
        return;
    if (is_dotted_address(host_)) {
        start_connect(host_);
        return;
    }
    HostLookup::Result r = lookup_ ? lookup_->result() : HostLookup::Result{};
    if (!r.done) {
        // Still resolving: only the lookup timer can end the wait, with a "timeout" failure.
        if (lookup_timer_.fired()) {
            if (lookup_)
                lookup_->cancel();
            reason_ = "timeout";
            enter(kFailed);
            status("hostname lookup timeout");
            close(kByEngine);
        }
        return;
    }
    lookup_.reset();
    // An empty address without an error text also fails.
    if (!r.error.empty() || r.address.empty()) {
        fail(r.error.empty() ? "huh?" : r.error);
        close(kByEngine);
        return;
    }
    // The peer's host keeps the name as given, not the resolved address.
    peer_host_ = host_;
    start_connect(r.address);
}

void MMChannel::start_connect(const std::string& address) {
    target_ = address + ":" + std::to_string(port_);
    local_ = "any:" + std::to_string(random_control_port());
    enter(kConnecting);
    status("Connecting...");
    tube_ = std::make_unique<MMTube>();
    // The new tube's first connect call begins an attempt; later calls pass true and continue it.
    connecting_started_ = false;
    connect_step();
}

void MMChannel::connect_step() {
    int r = tube_->connect(target_, local_, false, connecting_started_);
    connecting_started_ = true;
    // -2: the attempt is still under way; connect_step is called again later.
    if (r == -2)
        return;
    if (r != 1) {
        // Attempts count from zero, so seven fresh ports are tried after the first and the eighth
        // address-in-use failure ends the call.
        if (address_in_use(*tube_) && ++port_attempts_ < kPortAttempts) {
            local_ = "any:" + std::to_string(random_control_port());
            tube_ = std::make_unique<MMTube>();
            connecting_started_ = false;
            // The new tube is not connected here; the next connect_step begins its attempt.
            return;
        }
        std::string error =
            tube_->control_error().empty() ? tube_->media_error() : tube_->control_error();
        fail("connection failed (" + error + ")");
        close(kByEngine);
        return;
    }
    if (old_send_) {
        // The older dialogue has no configuration records: the strings queued go out now.
        status("Connection successful.");
        enter(kOldMessages);
        return;
    }
    // Opened before the record is built, because the record carries the data listener's port.
    tube_->open_data_listener();
    ConfigInputs inputs =
        config_inputs_from_settings(true, msg_channel_, tube_->data_listener_port());
    if (call_pw_)
        inputs.pw = call_pw_->empty() ? std::nullopt : call_pw_;
    call_pw_.reset();
    own_record_ = build_config_record(inputs);
    queue_.clear();
    // The copy is queued before remove_pw, so the password goes out while own_record_, parsed
    // again for matching, has none.
    queue_control(own_record_.copy());
    // The password goes out once and is not kept.
    remove_pw(own_record_);
    enter(kCalling);
    status("Ringing...");
}

void MMChannel::caller_receive(const vc& value) {
    // A vector is the callee's decision: "nok" with an optional text fails the call ("busy"
    // without text), any other vector counts as acceptance with no record matched.
    if (value.type() == VC_VECTOR) {
        auto first = checked_elem(value, 0);
        auto word = first ? checked_bytes(*first) : std::nullopt;
        if (word && *word == "nok") {
            auto second = checked_elem(value, 1);
            auto text = second ? checked_bytes(*second) : std::nullopt;
            fail(text ? std::string(*text) : "busy");
            close(kByUser);
        } else {
            caller_connected();
        }
        return;
    }
    // Values that are neither vector nor map are ignored while calling.
    if (value.type() != VC_MAP)
        return;
    // A map is the callee's record; its password is dropped before the match is checked.
    take_peer_record(value);
    peer_.forget_pw();
    remove_pw(match_.matched);
    if (!match_.ok) {
        fail("incompatible configuration");
        close(kByUser);
        return;
    }
    summary_ = match_.summary;
    peer_v2_ = match_.peer_v2;
    caller_connected();
}

void MMChannel::take_peer_record(const vc& value) {
    peer_ = parse_peer_record(value);
    // The own record is parsed again on each call, so the match sees it as it is now.
    own_ = parse_peer_record(own_record_);
    match_ = match_config(peer_, own_);
}

void MMChannel::caller_connected() {
    status("Connection successful.");
    // A message channel is quick, so set_up_streams builds no media for it.
    quick_ = msg_channel_;
    std::string error = set_up_streams();
    if (!error.empty()) {
        fail(error);
        close(kByUser);
        return;
    }
    // Example: a remote name "ann" on channel 3 gives "ann-3".
    display_name_ = remote_name() + "-" + std::to_string(id_);
    enter(kConnected);
    connected_now();
}

void MMChannel::start_answer(std::unique_ptr<MMTube> tube, const std::string& peer_host) {
    tube_ = std::move(tube);
    peer_host_ = peer_host;
    // Set so that restore_listener, run on acceptance or rejection, gives the listener back.
    parked_listener_ = true;
    tube_->open_data_listener();
    own_record_ =
        build_config_record(config_inputs_from_settings(false, false, tube_->data_listener_port()));
    queue_.clear();
    enter(kAnswering);
}

void MMChannel::start_old_messages(std::unique_ptr<MMTube> tube, const std::string& peer_host,
                                   RawHandler handler) {
    tube_ = std::move(tube);
    peer_host_ = peer_host;
    quick_ = true;
    raw_handler_ = std::move(handler);
    display_name_ = "<<old QM>>-" + std::to_string(id_);
    // The older dialogue has no records, so the channel goes straight to its string exchange.
    enter(kOldMessages);
}

void MMChannel::reject(const std::string& text) {
    // caller_receive reads ["nok", text] as a failure with that text.
    queue_control(control_vector({vc("nok"), vc(std::string_view(text))}));
    reason_ = text;
    // Per the header, the set-up timer covers a rejection still waiting to be read.
    enter(kRejected);
    restore_listener();
}

void MMChannel::callee_receive(const vc& value) {
    // A first value that is not a map ends the call without a "nok".
    if (value.type() != VC_MAP) {
        reason_ = "bad configuration record";
        enter(kFailed);
        close(kByEngine);
        return;
    }
    ChannelList& list = channel_list();
    take_peer_record(value);
    AcceptanceContext ctx{settings().call_acceptance, call_directory(), list.stream_counts(),
                          settings().zap.ignore,
                          [&](const vc& uid) { return list.duplicate_call(uid, id_); }};
    AcceptanceDecision d = check_caller(peer_, match_, ctx);
    // Whatever the outcome, the caller's password is not kept anywhere.
    peer_.forget_pw();
    remove_pw(match_.matched);
    summary_ = match_.summary;
    peer_v2_ = match_.peer_v2;
    if (d.stop_own_outgoing)
        list.stop_outgoing_to(remote_uid(), id_);
    // A prompt rings, and so does an acceptance unless it is a quick message.
    bool rings = d.kind == AcceptanceDecision::Kind::prompt ||
                 (d.kind == AcceptanceDecision::Kind::accept && !d.quick_message);
    if (rings)
        audio_system().play_sound("ringin.wav", media_state().video_source != nullptr);
    switch (d.kind) {
    case AcceptanceDecision::Kind::fail:
        reject("incompatible configuration");
        return;
    case AcceptanceDecision::Kind::reject:
        reject(d.reason);
        return;
    case AcceptanceDecision::Kind::accept:
        if (d.quick_message) {
            quick_ = true;
            msg_channel_ = true;
            // An accepted quick message goes to the channel list's message receiver, and the
            // peer's address is noted for its user id.
            message_handler_ = list.message_receiver();
            call_directory().note_peer_address(remote_uid(), peer_host_);
        }
        accept_call();
        return;
    case AcceptanceDecision::Kind::prompt:
        // The channel waits in kPrompting; finish_prompt completes it once answer() has stored a
        // choice.
        enter(kPrompting);
        if (ui_hooks().call_offer)
            ui_hooks().call_offer(id_, d.prompt);
        return;
    }
}

void MMChannel::finish_prompt() {
    // Precondition: answer_ holds a choice.
    CallAnswer a = *answer_;
    answer_.reset();
    if (a == CallAnswer::accept) {
        accept_call();
        return;
    }
    // Ignore and reject both send "busy"; ignore also silences this user id for the session.
    if (a == CallAnswer::ignore)
        call_directory().ignore_for_session(remote_uid());
    reject("busy");
}

void MMChannel::accept_call() {
    // A quick message skips the stream limits and builds no streams.
    if (!quick_) {
        std::string busy = check_stream_limits(peer_, match_, settings().call_acceptance,
                                               channel_list().stream_counts());
        if (!busy.empty()) {
            reject(busy);
            return;
        }
        std::string error = set_up_streams();
        if (!error.empty()) {
            reject(error);
            return;
        }
    }
    // The callee's record is its acceptance: caller_receive sees a map and matches it.
    queue_control(own_record_);
    display_name_ = remote_name() + "-" + std::to_string(id_);
    enter(kConnected);
    restore_listener();
    if (!quick_)
        post_system_line("user \"" + remote_name() + "\" connected to you...");
    connected_now();
}

std::string MMChannel::set_up_streams() {
    // The first stream that fails returns its error; streams built before it stay in media_.
    if (quick_)
        return {};
    MediaFactory& media = channel_list().media();
    std::string handle = log_safe(remote_handle());
    auto log_ok = [&](const char* what) {
        // Only the answering side logs each accepted stream.
        if (!outgoing_)
            core_log().write(what, handle.c_str(), " accepted\n");
    };
    std::string error;
    if (duplex_has(kStreamRecv)) {
        media_.video_decoder = media.make_decoder(peer_.requested, match_.vp8, error);
        if (!media_.video_decoder)
            return outgoing_ ? error
                             : "can't create decoder (either not enough memory or incompatible)";
        if (settings().rates.packet_drops)
            drop_timer_.start_periodic(channel_list().drop_ms());
        log_ok("video comming from ");
    }
    bool audio = duplex_has(kStreamSendAudio) || duplex_has(kStreamRecvAudio);
    // A peer without v2 gets no audio streams, only a status line; the call goes on without audio.
    if (audio && !peer_v2_) {
        status("older software detected: audio is not set up; a free update is available at "
               "http://www.kavox.example/");
    } else {
        if (duplex_has(kStreamSendAudio)) {
            if (!(media_.audio_sender =
                      media.make_audio_sender(peer_.requested, match_.opus, error)))
                return error;
            // The coder lists go into the local sync variables, where the peer can read them.
            SyncVar(local_sync_, kSyncAudioCoders)
                .set_value(int_vector(media_.audio_sender->available_coders()));
            log_ok("serving audio to ");
        }
        if (duplex_has(kStreamRecvAudio)) {
            if (!(media_.audio_receiver = media.make_audio_receiver(match_.opus, error)))
                return outgoing_ ? "can't build audio output" : error;
            SyncVar(local_sync_, kSyncAudioDecoders)
                .set_value(int_vector(media_.audio_receiver->available_decoders()));
            log_ok("audio comming from ");
        }
    }
    if (duplex_has(kStreamSend)) {
        if (!(media_.video_sender = media.make_video_sender(own_.requested, match_.vp8, error)))
            return error;
        log_ok("serving video to ");
    }
    if (duplex_has(kStreamChat)) {
        chat_ = true;
        channel_list().join_chat(*this);
        log_ok("remote chat from ");
    }
    if (duplex_has(kStreamPchat)) {
        pchat_ = true;
        log_ok("remote private chat from ");
    }
    // Empty on success.
    return {};
}

std::optional<int64_t> MMChannel::matched_bandwidth() const {
    // The smaller of the two requests; the peer's own request is only an upper bound.
    if (!match_.ok)
        return std::nullopt;
    return clamp_peer_bandwidth(match_.channel_bandwidth);
}

void MMChannel::start_media() {
    if (!tube_)
        return;
    // Message channels keep the default parameters and use only the data channels.
    if (quick_) {
        // No media on a message channel, but a message's attachment comes as an offer on
        // one of its data channels.
        media_.start(*tube_, MediaParams{});
        take_offers();
        return;
    }
    const RatesXfer& rates = settings().rates;
    MediaParams p;
    p.peer_v2 = peer_v2_;
    p.reliable_audio = match_.reliable_audio;
    p.reliable_video = match_.reliable_video;
    p.outgoing = outgoing_;
    p.vp8 = match_.vp8;
    p.opus = match_.opus;
    p.peer_data_port = peer_.listening_port;
    // Without a match the own expected rate is used, or 128 when none is set, clamped the same
    // way.
    p.bandwidth_kbps = matched_bandwidth().value_or(
        clamp_peer_bandwidth(rates.expected_rate_kbps().value_or(128)));
    long own_udp = rates.max_udp_bytes_value().value_or(512);
    // The matched datagram size is used only with a match; own_udp, 512 when unset, is also the
    // clamp's second argument.
    p.datagram_bytes = clamp_datagram_bytes(match_.ok ? match_.max_udp_bytes : own_udp, own_udp);
    media_.start(*tube_, p);
    take_offers();
}

void MMChannel::take_offers() {
    // A file offer on one of the channel's data channels becomes a transfer of its own.
    media_.reliable()->set_request_handler([this](int channel, const vc& request) {
        // Each offer is handed to the transfer list together with this channel; its answer is
        // returned to the media layer.
        return transfer_list().take_offer(*this, channel, request);
    });
}

void MMChannel::connected_now() {
    start_media();
    // Both hooks are optional and skipped when unset.
    if (ui_hooks().call_connected)
        ui_hooks().call_connected(id_, summary_);
    if (ui_hooks().channels_changed)
        ui_hooks().channels_changed();
}

} // namespace kavox
