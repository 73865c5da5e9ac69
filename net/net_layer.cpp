/*
 * Holds the process-wide network state: the event loop that carries socket readiness, the call and
 * quick-message listeners, and the timer that pumps datagrams held by the impairment shim. start
 * records the loop and options, and watch routes each readiness event to the socket found in the
 * dispatcher by its handle. Accepted call connections wait in arrivals until identified, then go
 * to the channel factory one at a time; a successful setup parks the call listener until
 * restore_call_listener. accept_poll is the single entry for listener readiness, scheduled passes
 * and the arrival deadline timer.
 */
#include "net/net_layer.h"

#include <algorithm>
#include <cstdlib>

#include "core/clock.h"
#include "core/kt_log.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "net/vc_winsock.h"
#include "values/kt_profile.h"

namespace kavox {

namespace {

constexpr const char* kNetworkSection = "network";
// How often held datagrams are looked at while the impairment shim holds some.
constexpr uint32_t kImpairmentPumpMs = 2;

// Clamps a text setting to the range 0 to 1: unparsable, zero, negative or NaN text gives 0 (the
// !(value > 0) test also catches NaN), and anything above 1 gives 1. For example "0.25" gives
// 0.25, "3" gives 1 and "abc" gives 0.
double read_fraction(KtTProfile& profile, const std::string& key) {
    std::string text = profile.get_text(key, 32, "0");
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(value > 0))
        return 0;
    return value > 1 ? 1 : value;
}

// A zero or negative configured count becomes 0, so a delay of "-5" reads as no delay.
uint32_t read_count(KtTProfile& profile, const std::string& key, int fallback) {
    int value = profile.get_int(key, fallback);
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

} // namespace

NetLayer& net_layer() {
    return ServiceSlot<NetLayer>::get("net layer");
}

NetOptions NetLayer::options_from_settings() {
    KtTProfile profile(kNetworkSection);
    NetOptions options;
    options.bind_address = profile.get_text("bind address", 32, "");
    ImpairmentSettings& impair = options.impairment;
    impair.seed = static_cast<uint32_t>(profile.get_int("impair seed", 1));
    impair.loss = read_fraction(profile, "impair loss");
    impair.burst_start = read_fraction(profile, "impair burst start");
    impair.burst_end = read_fraction(profile, "impair burst end");
    // A zero burst end, whether unset, unparsable or non-positive, falls back to the default of
    // ImpairmentSettings.
    if (impair.burst_end == 0)
        impair.burst_end = ImpairmentSettings{}.burst_end;
    impair.delay_ms = read_count(profile, "impair delay ms", 0);
    impair.jitter_ms = read_count(profile, "impair jitter ms", 0);
    impair.reorder = read_fraction(profile, "impair reorder");
    impair.duplicate = read_fraction(profile, "impair duplicate");
    return options;
}

void NetLayer::start(EventLoop* loop, NetOptions options) {
    loop_ = loop;
    options_ = std::move(options);
    started_ = true;
}

void NetLayer::shutdown() {
    // Runs first, while loop_ is still set, so clearing the arrivals also removes the deadline
    // timer through follow_arrivals.
    set_listening(false);
    if (loop_ && impairment_timer_ >= 0)
        loop_->remove_timer(impairment_timer_);
    impairment_timer_ = -1;
    // Only handlers with a valid handle are unwatched; their sockets stay open but no longer get
    // loop events.
    if (loop_)
        for (KtIOHandler* handler : dispatcher_.handlers())
            if (handler->handle() >= 0)
                loop_->unwatch_fd(handler->handle());
    loop_ = nullptr;
    factory_ = nullptr;
    options_ = NetOptions{};
    started_ = false;
}

long NetLayer::datagram_buffer_size() const {
    // A non-positive maximum falls back to 8192 bytes; otherwise the size is capped, so the
    // default 65507 gives 32000.
    if (max_datagram_ <= 0)
        return 8192;
    return std::min(max_datagram_, kMaxDatagramBuffer);
}

void NetLayer::watch(PosixSocket& socket, bool want_read, bool want_write) {
    if (!loop_)
        return;
    // The socket is looked up by handle when the event fires; a handle with no handler left is
    // unwatched, so it stops firing.
    loop_->watch_fd(socket.os_handle(), want_read, want_write, [this](int fd, bool r, bool w) {
        if (auto* handler = dispatcher_.find_by_handle(fd))
            static_cast<PosixSocket::IoHandler*>(handler)->owner().notice(r, w);
        else
            unwatch(fd);
    });
}

void NetLayer::unwatch(int fd) {
    if (loop_)
        loop_->unwatch_fd(fd);
}

void NetLayer::wake() {
    if (loop_)
        loop_->post([] {});
}

void NetLayer::set_impairment(const ImpairmentSettings& impairment) {
    options_.impairment = impairment;
    // Bumping the generation lets each socket compare it with the one it saw last and pick up the
    // new settings.
    ++impairment_generation_;
}

void NetLayer::impairment_queued() {
    if (!loop_ || impairment_timer_ >= 0)
        return;
    // There is at most one pump timer, and none without a loop.
    impairment_timer_ = loop_->add_timer(kImpairmentPumpMs, [this] { pump_impairments(); });
}

void NetLayer::pump_impairments() {
    bool holding = false;
    uint32_t now = ms_now();
    for (KtIOHandler* handler : dispatcher_.handlers())
        holding |= static_cast<PosixSocket::IoHandler*>(handler)->owner().pump_impairment(now);
    // The timer stays while any socket still holds datagrams and is removed on the first pass that
    // finds none held.
    if (!holding && loop_ && impairment_timer_ >= 0) {
        loop_->remove_timer(impairment_timer_);
        impairment_timer_ = -1;
    }
}

void NetLayer::open_listener(std::unique_ptr<Listener>& slot, uint16_t port,
                             const char* failure_text, uint32_t& next_try, bool& reported) {
    uint32_t now = ms_now();
    // While a failure is reported, attempts wait until next_try. The signed difference survives
    // the 32-bit wraparound: now 4294967000 and next_try 200 give -496, so the attempt still
    // waits.
    if (reported && static_cast<int32_t>(now - next_try) < 0)
        return;
    auto listener = std::make_unique<Listener>();
    listener->set_non_blocking(true);
    if (listener->listen("any:" + std::to_string(port))) {
        slot = std::move(listener);
        watch_listener(*slot);
        reported = false;
        return;
    }
    slot.reset();
    next_try = now + kListenRetryMs;
    // Reported once per failing stretch; the request recurs on every pass.
    if (!reported)
        user_message(failure_text);
    reported = true;
}

void NetLayer::set_listening(bool on) {
    if (!on) {
        // Besides dropping both listeners and the waiting arrivals, the parked and reported flags
        // are reset, so the next failure to listen is reported again.
        call_.reset();
        quick_message_.reset();
        arrivals_.clear();
        follow_arrivals();
        call_parked_ = false;
        call_reported_ = quick_message_reported_ = false;
        return;
    }
    // The call listener is reopened when it is absent, or when it has lost its socket while not
    // parked; a parked listener is left alone.
    if (!call_ || (!call_parked_ && !call_->has_socket()))
        open_listener(call_, options_.call_port, "can't listen (winsock error)", call_next_try_,
                      call_reported_);
    if (!quick_message_ || !quick_message_->has_socket())
        open_listener(quick_message_, options_.quick_message_port, "can't receive old QM's",
                      quick_message_next_try_, quick_message_reported_);
}

void NetLayer::watch_listener(Listener& listener) {
    if (loop_ && listener.socket())
        loop_->watch_fd(listener.socket()->os_handle(), true, false,
                        [this](int, bool, bool) { accept_poll(); });
}

// Readiness arrives inside a socket's own notice, which must not see its socket closed:
// the pass runs from the loop right after.
void NetLayer::schedule_accept_pass() {
    if (!loop_ || accept_pass_scheduled_)
        return;
    accept_pass_scheduled_ = true;
    loop_->post([this] {
        // The flag is cleared before polling, so readiness during this pass can schedule the next
        // one.
        accept_pass_scheduled_ = false;
        accept_poll();
    });
}

void NetLayer::restore_call_listener() {
    call_parked_ = false;
    // Callers that identified themselves while the listener was parked get a pass now, rather than
    // waiting for the next readiness or timer tick.
    if (arrivals_.size() > 0)
        schedule_accept_pass();
}

// Every pending connection is taken at once, so a flood from one host never fills the
// backlog against another caller; what a host holds beyond its share is closed.
void NetLayer::accept_on(std::unique_ptr<Listener>& slot, ListenerKind kind) {
    for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
        if (!slot || !slot->has_socket())
            return;
        std::string peer;
        std::unique_ptr<SimpleSocket> connection = slot->accept(peer);
        // The loop ends at the first accept that yields nothing; only a failure other than
        // would-block is logged.
        if (!connection) {
            if (!slot->is_would_block())
                core_log().write("accept failed.\n");
            return;
        }
        take_connection(kind, std::move(connection), peer);
    }
}

void NetLayer::take_connection(ListenerKind kind, std::unique_ptr<SimpleSocket> connection,
                               const std::string& peer) {
    if (!factory_) {
        remote_log().write("no-engine", "no channel engine; closed connection from ", peer);
        connection->close();
        return;
    }
    if (kind == ListenerKind::call) {
        if (vc_winsock* s = connection->socket())
            s->io().set_on_readable([this] { schedule_accept_pass(); });
        arrivals_.hold(std::move(connection), peer, ms_now());
        follow_arrivals();
        return;
    }
    // The result only chooses the log line; by the factory's contract it closes any connection it
    // does not keep.
    if (factory_(kind, std::move(connection), peer))
        core_log().write("channel setup for old QM's", peer.c_str(), "\n");
}

void NetLayer::hand_over_calls() {
    // Expired arrivals are dropped first, so a connection silent past the deadline never reaches
    // the factory.
    arrivals_.expire(ms_now());
    // Hand-over continues until one setup succeeds, which parks the listener and ends the loop; a
    // refused arrival is skipped and the next identified one is tried.
    while (!call_parked_ && factory_) {
        std::optional<CallArrivals::Arrival> a = arrivals_.take_identified();
        if (!a)
            return;
        if (vc_winsock* s = a->connection->socket())
            s->io().set_on_readable(nullptr);
        if (!factory_(ListenerKind::call, std::move(a->connection), a->peer))
            continue;
        core_log().write("new channel setup for ", a->peer.c_str(), "\n");
        park_call_listener();
    }
}

void NetLayer::accept_poll() {
    accept_on(call_, ListenerKind::call);
    hand_over_calls();
    accept_on(quick_message_, ListenerKind::quick_message);
    // Runs last, so the deadline timer matches whether any call connections are still waiting
    // after this pass.
    follow_arrivals();
}

void NetLayer::follow_arrivals() {
    bool waiting = arrivals_.size() > 0;
    // Nothing changes when the timer already matches the state: it runs while connections wait and
    // is absent otherwise.
    if (!loop_ || waiting == (arrival_timer_ >= 0))
        return;
    if (waiting) {
        arrival_timer_ = loop_->add_timer(kArrivalCheckMs, [this] { accept_poll(); });
    } else {
        loop_->remove_timer(arrival_timer_);
        arrival_timer_ = -1;
    }
}

} // namespace kavox
