/*
 * Runs the client side of presence over two datagram sockets. Each poll sends "online" with the
 * watch list until a "login" answer arrives, then sends "ping" at the server's period, and reads a
 * bounded batch of incoming records. A record is handled only when its sender's address text
 * equals the normalised server address; it is then dispatched by kind to update the online map,
 * the version map and the lists-changed flag. poll does nothing until start has run, and stop
 * returns everything to the unstarted state.
 */
#include "presence/presence.h"

#include <algorithm>

#include "core/clock.h"
#include "core/kt_log.h"
#include "core/service_slot.h"
#include "net/socket_address.h"
#include "server/identity.h"

namespace kavox {

Presence::Presence() : login_timer_("presence login"), ping_("presence ping") {}

Presence::~Presence() = default;

bool Presence::start(const std::string& server, int receive_port) {
    // Calling stop first means a second start never keeps sockets or maps from the previous
    // session.
    stop();
    bool ok = true;
    if (receive_port >= 0) {
        receive_ = std::make_unique<FrameSocket>();
        if (receive_->connect("any:any", "any:" + std::to_string(receive_port), false) != 1) {
            receive_.reset();
            ok = false;
        }
    }
    // The source filter compares texts: keep the server's address in the socket layer's form.
    std::optional<sockaddr_in> address = parse_socket_address(server);
    // An address that does not parse, or has port 0, leaves server_ empty, which both skips the
    // send socket and makes from_server reject every datagram.
    server_ = address && address->sin_port != 0 ? format_socket_address(*address) : "";
    send_ = std::make_unique<FrameSocket>();
    if (server_.empty() || send_->connect(server_, "", false) != 1) {
        send_.reset();
        ok = false;
    }
    login_timer_.set_periodic(true);
    login_timer_.set_period(kLoginRetryMs);
    // Left set up but stopped: the first poll starts it and sends the first "online" at once.
    login_timer_.stop();
    ping_ = KtTimer::periodic_from_now(kDefaultPingMs, "presence ping");
    started_ = true;
    return ok;
}

void Presence::stop() {
    receive_.reset();
    send_.reset();
    server_.clear();
    started_ = false;
    logged_in_ = false;
    lists_changed_ = false;
    last_watch_list_ = vc();
    online_.clear();
    versions_.clear();
    foreign_ = 0;
    login_timer_.stop();
    ping_.stop();
}

vc Presence::user_id() const {
    return uid_source_ ? uid_source_() : identity().id();
}

void Presence::send(const vc& record) {
    // With an outlet installed, every record goes to it and the send socket is never used.
    if (outlet_) {
        outlet_(record);
        return;
    }
    // A record that cannot go out now is dropped; "online" and "ping" repeat on their timers.
    if (send_ && send_->can_send() == 1)
        send_->send_value(record);
}

vc Presence::build_watch_list() const {
    vc list = vc::make_vector();
    if (!pals_)
        return list;
    std::vector<std::string> pals = pals_->pals();
    size_t stored = 0;
    // Only stored ids count toward the cap; the nils left for ignored or wrong-length ids do not,
    // so one ignored id followed by 150 valid ones gives a nil, then 100 ids.
    for (size_t i = 0; i < pals.size() && stored < kMaxWatchedPals; ++i) {
        if (pals[i].size() != kUserIdBytes || pals_->is_ignored(pals[i])) {
            list.append(vc());
            continue;
        }
        list.append(vc(std::string_view(pals[i])));
        ++stored;
    }
    // Ignored pals after the last stored one leave no trailing nils.
    while (list.num_elems() > 0 && list[list.num_elems() - 1].is_nil())
        list.remove_last();
    return list;
}

void Presence::send_online() {
    // Kept so that a later login answer can show which watched pals it left out.
    last_watch_list_ = build_watch_list();
    send(online_record(user_id(), last_watch_list_, invisible_));
}

bool Presence::poll(uint32_t now) {
    if (!started_)
        return false;
    now = now_or_clock(now);
    // This runs on the first poll after start or relogin, so "online" goes out at once instead of
    // after a full retry period.
    if (!login_timer_.is_running() && !logged_in_) {
        login_timer_.start_periodic(kLoginRetryMs);
        send_online();
    }
    // Resends "online" every kLoginRetryMs until handle_login stops the timer.
    if (login_timer_.is_running() && login_timer_.fired(now))
        send_online();
    if (logged_in_ && ping_.fired(now))
        send(ping_record(user_id(), invisible_));
    bool handled = false;
    // At most kMaxDatagramsPerPoll records per call; the rest wait for the next poll.
    for (int i = 0; receive_ && i < kMaxDatagramsPerPoll && receive_->can_read() == 1; ++i) {
        vc record;
        // A read that does not yield a whole value ends the batch.
        if (receive_->recv_value(record) != 1)
            break;
        if (!from_server(receive_->peer_address())) {
            ++foreign_;
            remote_log().write("presence", "presence datagram dropped: not from the server: ",
                               receive_->peer_address());
            continue;
        }
        handle(record);
        handled = true;
    }
    return handled;
}

void Presence::handle(const vc& record) {
    std::optional<PresenceMessage> m = read_presence_message(record);
    if (!m)
        return;
    switch (m->kind) {
    case PresenceMessage::Kind::login:
        handle_login(*m);
        break;
    case PresenceMessage::Kind::on:
        handle_on(*m);
        break;
    case PresenceMessage::Kind::off:
        remove_online(m->off_uid);
        break;
    case PresenceMessage::Kind::relog:
        relogin();
        break;
    }
}

void Presence::handle_login(const PresenceMessage& m) {
    std::vector<std::string> not_listed;
    // Starts from every id in the last watch list; each id the answer names is struck out below.
    for (int i = 0; last_watch_list_.type() == VC_VECTOR && i < last_watch_list_.num_elems(); ++i) {
        if (auto uid = checked_bytes(last_watch_list_[i]))
            not_listed.emplace_back(*uid);
    }
    for (const PresenceItem& item : m.items) {
        not_listed.erase(std::remove(not_listed.begin(), not_listed.end(), item.uid),
                         not_listed.end());
        add_online(item);
        versions_[item.uid] = item.tag;
    }
    // Watched users the answer does not list are offline.
    for (const std::string& uid : not_listed) {
        remove_online(uid);
        versions_.erase(uid);
    }
    // Set even when no one changed, so the lists are refreshed after every login.
    lists_changed_ = true;
    logged_in_ = true;
    // Stopping the timer here is what ends the "online" resends in poll.
    login_timer_.stop();
    take_interval(m.interval_s);
}

void Presence::handle_on(const PresenceMessage& m) {
    for (const PresenceItem& item : m.items) {
        // Only a user not yet online and with an information record is added; its version tag is
        // stored either way.
        if (!online_.count(item.uid) && pals_ && pals_->has_user_info(item.uid))
            add_online(item);
        versions_[item.uid] = item.tag;
    }
    take_interval(m.interval_s);
}

void Presence::take_interval(const std::optional<int>& interval_s) {
    if (!interval_s)
        return;
    // A server's period outside 10 s .. 1 h would flood it or let the session lapse.
    int64_t ms = static_cast<int64_t>(*interval_s) * 1000;
    // Multiplied in 64 bits so a huge interval cannot overflow before the clamp; 5 s becomes 10000
    // ms and 7200 s becomes 3600000 ms.
    ms = std::clamp<int64_t>(ms, kMinPingMs, kMaxPingMs);
    ping_.start_periodic(static_cast<uint32_t>(ms));
}

void Presence::add_online(const PresenceItem& item) {
    // A user already online keeps its first address and fires no second pal_online.
    if (!online_.emplace(item.uid, item.address).second)
        return;
    lists_changed_ = true;
    if (hooks_.pal_online)
        hooks_.pal_online(item.uid, item.address);
}

void Presence::remove_online(const std::string& uid) {
    if (online_.erase(uid) == 0)
        return;
    lists_changed_ = true;
    if (hooks_.pal_offline)
        hooks_.pal_offline(uid);
}

void Presence::note_online(const std::string& uid, const std::string& address) {
    // Unlike add_online, no hook is called.
    if (online_.emplace(uid, address).second)
        lists_changed_ = true;
}

void Presence::note_directory_address(const std::string& uid, const std::string& ip) {
    if (auto it = online_.find(uid); it != online_.end())
        it->second = ip;
}

void Presence::note_version(const std::string& uid, const std::string& tag) {
    // emplace leaves a tag already present untouched.
    versions_.emplace(uid, vc(std::string_view(tag)));
}

void Presence::relogin() {
    // Clearing both makes the next poll send "online" at once and restart the retry timer.
    logged_in_ = false;
    login_timer_.stop();
}

void Presence::send_state(bool invisible) {
    invisible_ = invisible;
    send(state_record(user_id(), invisible));
}

void Presence::send_logged_out() {
    send(logged_out_record(user_id()));
}

bool Presence::take_lists_changed() {
    bool changed = lists_changed_;
    lists_changed_ = false;
    return changed;
}

Presence& presence() {
    return ServiceSlot<Presence>::get("presence");
}

} // namespace kavox
