/*
 * Integration tests that run two MMChannels of one process against each other over a loopback
 * address, or drive one channel from a hand-scripted MMTube. ChannelFixture gives each test fresh
 * settings, a fresh log, call directory, net layer and address, records every UI hook into
 * events_, and uses a ManualClock so timeouts fire only when a test advances it. pump runs accept
 * and service passes until a condition holds, so each step is a state change followed by a pump.
 * RawPeerTest adds a raw tube that speaks the control protocol by hand, for malformed records,
 * rates, pause, keepalives and junk values. The closing tests cover message channels and port-2002
 * connections for older clients, including their cap.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/fresh_services.h"
#include "../support/loopback_address.h"
#include "call/call_directory.h"
#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "core/clock.h"
#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "net/listener.h"
#include "net/net_layer.h"
#include "net/tube_address.h"
#include "values/settings.h"

namespace kavox {
namespace {

// One recorded hook call: the channel id, the hook kind, and up to two text arguments. b holds the
// chat text or sync value and stays empty for one-argument hooks.
struct Event {
    int id;
    std::string kind, a, b;
};

// Two channels of one process calling each other over loopback, with every hook recorded.
class ChannelFixture : public ::testing::Test {
protected:
    // Auto-accept lets calls connect without a prompt; the tests that need the prompt turn it off.
    void SetUp() override {
        settings().user.username = "ann";
        settings().call_acceptance.auto_accept = true;
        // Video offered both ways; the stand-in media need no real source.
        settings().video_input.select(VideoSource::RawFiles);
        // log_text reads this same file back, so log assertions see everything written during the
        // test.
        core_log().open("quelm.log");
        install_call_directory(std::make_unique<MemoryCallDirectory>());
        // The clock moves only when a test advances it, so every timeout below fires at an exact,
        // chosen moment.
        clock_.set(1000);
        // A fresh address per test: a listener just closed may still hold its port.
        static int variant = 0;
        // variant is static and grows across tests, so each test binds a different loopback
        // address.
        host_ = testing_support::own_loopback_address(++variant);
        NetOptions options;
        options.bind_address = host_;
        net_layer().start(nullptr, options);
        // Every accepted connection goes to channel_list, which makes the callee's channel or,
        // over a limit, closes it.
        net_layer().set_channel_factory(
            [](ListenerKind kind, std::unique_ptr<SimpleSocket> c, const std::string& peer) {
                return channel_list().accept_connection(kind, std::move(c), peer);
            });
        net_layer().set_listening(true);
        // rec makes one recorder per hook kind. kind is a string literal, so the captured pointer
        // stays valid as long as the hooks live.
        auto rec = [this](const char* kind) {
            return [this, kind](int id, const std::string& a) {
                events_.push_back({id, kind, a, ""});
            };
        };
        UiHooks& h = ui_hooks();
        h.call_status = rec("status");
        h.call_offer = rec("offer");
        h.call_connected = rec("connected");
        h.call_closed = rec("closed");
        h.pause_display = rec("pause");
        h.new_chat_char_display = rec("pchat");
        // System lines are kept apart from peer chat, so tests can tell a real system line from a
        // forged one.
        h.new_chat_display = [this](int id, const std::string& s, const std::string& t, bool sys) {
            events_.push_back({id, sys ? "system" : "chat", s, t});
        };
        h.sync_changed = [this](int id, const std::string& n, const std::string& v) {
            events_.push_back({id, "sync", n, v});
        };
    }
    void TearDown() override {
        install_call_directory(nullptr);
        core_log().close();
    }

    // Drives accept and service passes until `done`, at most 5 s.
    bool pump(const std::function<bool()>& done) {
        // The deadline uses the real steady clock, not clock_, so advancing the manual clock never
        // cuts a pump short.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // done is checked before each pass, so a condition that already holds returns at once with
        // no pass run.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            net_layer().accept_poll();
            channel_list().service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Returns the first match, and an empty `a` matches any text. The pointer stays valid only
    // until events_ grows.
    const Event* find(int id, const std::string& kind, const std::string& a = "") const {
        for (const auto& e : events_)
            if (e.id == id && e.kind == kind && (a.empty() || e.a == a))
                return &e;
        return nullptr;
    }
    // Captures the arguments by value, so the predicate can outlive the caller's strings while
    // pump runs.
    std::function<bool()> seen(int id, std::string kind, std::string a = "") {
        return [=, this] { return find(id, kind, a) != nullptr; };
    }
    // Starts a call from channel 0 (the caller) and answers with the callee's channel id.
    int call() {
        // The callee's channel is created after the caller's, so once the list holds two ids the
        // last one is the callee.
        caller_ = channel_list().create().id();
        channel_list().find(caller_)->start_call(host_, 2000);
        EXPECT_TRUE(pump([] { return channel_list().ids().size() == 2; }));
        return channel_list().ids().back();
    }
    std::string dump() const {
        std::string out;
        for (const auto& e : events_)
            out += std::to_string(e.id) + " " + e.kind + " " + e.a + " " + e.b + "\n";
        return out;
    }
    // Reopens the file on each call, so it returns all text written so far.
    static std::string log_text() {
        std::ifstream in("quelm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ManualClock clock_;
    // Constructed after clock_, on which it depends. For the fixture's lifetime, time comes from
    // clock_ instead of the real clock.
    ScopedClock scoped_{clock_};
    std::string host_;
    std::vector<Event> events_;
    int caller_ = -1;
    // Last, so the channels end (and report through the hooks) before the events go.
    FreshServices services_;
};

TEST_F(ChannelFixture, CallConnectsChatsBothWaysAndHangUpClosesBoth) {
    int callee = call();
    // Each side's connected event is awaited separately, since the two ends reach it on different
    // passes.
    ASSERT_TRUE(pump(seen(caller_, "connected")));
    ASSERT_TRUE(pump(seen(callee, "connected")));
    EXPECT_TRUE(find(caller_, "status", "Looking up name..."));
    EXPECT_TRUE(find(caller_, "status", "Connecting..."));
    EXPECT_TRUE(find(caller_, "status", "Ringing..."));
    EXPECT_TRUE(find(caller_, "status", "Connection successful."));
    // The callee's connected text describes what the caller's record offered.
    EXPECT_NE(find(callee, "connected")->a.find("remote accepts public chat"), std::string::npos);
    const Event* sys = find(callee, "system");
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->b, "user \"ann\" connected to you...");
    EXPECT_TRUE(net_layer().call_listener_parked() == false);

    // One typed line: the keyboard owner sends it, the other channel repeats it, so each
    // side receives it once from its peer.
    channel_list().type_line("hello");
    ASSERT_TRUE(pump([&] {
        int n = 0;
        for (const auto& e : events_)
            n += e.kind == "chat" && e.b == "hello";
        // The owner's own echo plus one copy received by each side makes three.
        return n == 3; // the owner's own echo and one line on each side
    }));

    // The backspace removes the "x", so the peer's window ends up showing "hi".
    channel_list().find(caller_)->send_private_keys("hx\bi");
    ASSERT_TRUE(pump(seen(callee, "pchat", "hi")));

    channel_list().find(caller_)->set_pause_video(true);
    // Pause goes out through the sync exchange, which runs only after kSyncMs have passed on the
    // manual clock.
    clock_.advance(MMChannel::kSyncMs);
    ASSERT_TRUE(pump(seen(callee, "pause", "they pause")));
    EXPECT_TRUE(find(callee, "sync", "pause_video"));
    EXPECT_EQ(find(callee, "sync", "pause_video")->b, "1");

    // Stopping the caller closes both ends; afterwards the list is empty and the call listener is
    // not parked.
    channel_list().find(caller_)->stop();
    ASSERT_TRUE(pump(seen(caller_, "closed")));
    ASSERT_TRUE(pump(seen(callee, "closed")));
    EXPECT_TRUE(find(caller_, "status", "Connection stopped."));
    EXPECT_FALSE(net_layer().call_listener_parked());
    EXPECT_TRUE(channel_list().ids().empty());
    // The callee's end was closed by its peer: that side hears the disconnect sound.
    EXPECT_TRUE(channel_list().disconnect_sound_pending());
}

TEST_F(ChannelFixture, RejectionsReachTheCallerAndThePasswordIsNeverLogged) {
    auto& a = settings().call_acceptance;
    // The callee requires "right"; conn_remote.pw is what the caller sends, so each case sends a
    // wrong password or none.
    a.require_pw = true;
    a.pw = "right";
    struct Case {
        const char* stored_pw;
        const char* answer;
        const char* log;
    };
    // Each case pairs the password the caller stores with the reason the caller must see and the
    // line the callee must log.
    for (Case c : {Case{"Wrong-Secret", "incorrect password", "call rejected, incorrect pw."},
                   Case{"", "password required to connect", "call rejected, password required"}}) {
        SCOPED_TRACE(c.answer);
        events_.clear();
        settings().conn_remote.pw = c.stored_pw;
        int callee = call();
        ASSERT_TRUE(pump(seen(caller_, "closed")));
        EXPECT_EQ(find(caller_, "closed")->a, c.answer);
        EXPECT_TRUE(find(caller_, "status", c.answer));
        ASSERT_TRUE(pump(seen(callee, "closed")));
        EXPECT_NE(log_text().find(c.log), std::string::npos);
        EXPECT_FALSE(net_layer().call_listener_parked());
    }
    // Neither the wrong password nor any part of it may reach the log.
    EXPECT_EQ(log_text().find("Wrong-Secret"), std::string::npos);
}

TEST_F(ChannelFixture, UnansweredPromptEndsInNoAnswer) {
    settings().call_acceptance.auto_accept = false;
    // The callee waits 2000 ms for an answer; advancing 2001 ms moves past it.
    channel_list().set_setup_ms(2000);
    int callee = call();
    ASSERT_TRUE(pump(seen(callee, "offer")));
    EXPECT_EQ(find(callee, "offer")->a,
              "ann@ann wants to send you () and wants to recv (video chat private-chat) from you.");
    clock_.advance(2001);
    ASSERT_TRUE(pump(seen(caller_, "closed")));
    EXPECT_TRUE(find(caller_, "status", "No answer"));
    ASSERT_TRUE(pump(seen(callee, "closed")));
    // Never connected: no disconnect sound.
    EXPECT_FALSE(channel_list().disconnect_sound_pending());
}

TEST_F(ChannelFixture, PromptAnsweredNoOrIgnoreSendsBusy) {
    settings().call_acceptance.auto_accept = false;
    // Accept is checked first, so the later answers run against a callee still prompting. Reject
    // and ignore both reach the caller as "busy".
    for (CallAnswer answer : {CallAnswer::accept, CallAnswer::reject, CallAnswer::ignore}) {
        SCOPED_TRACE(static_cast<int>(answer));
        events_.clear();
        int callee = call();
        ASSERT_TRUE(pump(seen(callee, "offer"))) << dump();
        channel_list().find(callee)->answer(answer);
        if (answer == CallAnswer::accept) {
            ASSERT_TRUE(pump(seen(caller_, "connected")));
            // Clears the accepted call, so the next case starts with no channels.
            channel_list().clear();
            continue;
        }
        ASSERT_TRUE(pump(seen(caller_, "closed")));
        EXPECT_EQ(find(caller_, "closed")->a, "busy");
        ASSERT_TRUE(pump([] { return channel_list().ids().empty(); }));
    }
    // Ignored for the session: the next call is refused before any prompt.
    events_.clear();
    // After an ignore, the next call from the same caller is refused before any offer is shown.
    int callee = call();
    ASSERT_TRUE(pump(seen(caller_, "closed")));
    EXPECT_FALSE(find(callee, "offer"));
}

// A listening socket whose accept queue is full: a connect to it stays in progress.
class FullListener {
public:
    // Binds to port 0 and reads the assigned port back with getsockname. With a backlog of 0 and
    // one filler connection already queued, a further connect to this port stays in progress.
    explicit FullListener(const std::string& host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd_, 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), len);
    }
    ~FullListener() {
        ::close(filler_);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, filler_ = -1, port_ = 0;
};

// The resolver blocks until `release`, so a call to a name stays in the looking-up state. The full
// listener keeps another call connecting. Each case stops its channel in one setup state and
// expects "closed by user", not a timeout.
TEST_F(ChannelFixture, HangingUpBeforeTheCallIsThroughClosesByUser) {
    settings().call_acceptance.auto_accept = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    HostLookup::set_resolver([released](const std::string&) {
        released.wait();
        return HostLookup::Result{true, "127.0.0.1", ""};
    });
    FullListener full(host_);
    struct Case {
        const char* name;
        std::function<int()> start; // answers the channel to hang up
        int state;
    };
    // A call offered to the callee's user: the caller rings, the callee prompts.
    auto offered = [this](bool caller_side) {
        int callee = call();
        EXPECT_TRUE(pump(seen(callee, "offer")));
        return caller_side ? caller_ : callee;
    };
    auto place = [](const std::string& host, int port) {
        MMChannel& c = channel_list().create();
        c.start_call(host, port);
        return c.id();
    };
    const Case cases[] = {
        {"looking up", [&] { return place("slow.example", 0); }, MMChannel::kLookingUp},
        {"connecting",
         [&] {
             int id = place(host_, full.port());
             // One service pass moves the channel on from its start, so the check sees it in the
             // connecting state.
             channel_list().service();
             return id;
         },
         MMChannel::kConnecting},
        {"ringing", [&] { return offered(true); }, MMChannel::kCalling},
        {"prompting", [&] { return offered(false); }, MMChannel::kPrompting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        int id = c.start();
        MMChannel* channel = channel_list().find(id);
        ASSERT_TRUE(channel);
        ASSERT_EQ(channel->state(), c.state) << dump();
        channel->stop();
        ASSERT_TRUE(pump(seen(id, "closed")));
        EXPECT_EQ(find(id, "closed")->a, "closed by user") << dump();
        EXPECT_TRUE(find(id, "status", "Connection stopped."));
        EXPECT_FALSE(find(id, "status", "No answer"));
        channel_list().clear();
    }
    // Releasing the resolver lets the blocked lookup workers return before the default resolver is
    // restored.
    release.set_value();
    HostLookup::set_resolver(nullptr);
}

// No resolver is installed, so "localhost" goes through the default lookup on a worker. The peer
// listens but never answers, so the call stops at ringing after passing through connecting.
TEST_F(ChannelFixture, HostNamesAreLookedUpOnAWorkerAndTheCallGoesOn) {
    Listener peer;
    peer.set_non_blocking(true);
    ASSERT_TRUE(peer.listen("127.0.0.1:0"));
    MMChannel& c = channel_list().create();
    c.start_call("localhost", static_cast<int>(address_port(peer.local_address())));
    int id = c.id();
    ASSERT_TRUE(pump(seen(id, "status", "Ringing..."))) << dump();
    EXPECT_TRUE(find(id, "status", "Connecting..."));
}

TEST_F(ChannelFixture, ALookupThatNeverEndsTimesOutAndPostsNothing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> resolved{false};
    HostLookup::set_resolver([released, &resolved](const std::string&) {
        released.wait();
        resolved = true;
        return HostLookup::Result{true, "127.0.0.1", ""};
    });
    MMChannel& c = channel_list().create();
    c.start_call("slow.example", 0);
    int id = c.id();
    // One millisecond short of kLookupMs nothing happens; the next millisecond fires the timeout,
    // closes the channel and removes it from the list.
    clock_.advance(MMChannel::kLookupMs - 1);
    channel_list().service();
    EXPECT_FALSE(find(id, "status", "hostname lookup timeout"));
    clock_.advance(1);
    channel_list().service();
    EXPECT_TRUE(find(id, "status", "hostname lookup timeout")) << dump();
    EXPECT_TRUE(find(id, "closed", "timeout")) << dump();
    EXPECT_EQ(channel_list().find(id), nullptr);
    // The worker finishes late on its own copy of the state; the test waits for it only
    // because the resolver refers to this frame.
    release.set_value();
    // Spins until the worker has run, because the resolver captures `resolved` from this frame.
    while (!resolved)
        std::this_thread::yield();
    HostLookup::set_resolver(nullptr);
}

// A peer scripted by hand on a raw tube.
class RawPeerTest : public ChannelFixture {
protected:
    bool connect_raw() {
        raw_ = std::make_unique<MMTube>();
        // The first call starts a non-blocking connect, where -2 means still in progress. Later
        // calls with the last argument true only poll it, and 1 means connected.
        int r = raw_->connect(host_ + ":2000", "any:0", false, false);
        while (r == -2 &&
               pump([&] { return (r = raw_->connect(host_ + ":2000", "", false, true)) != -2; }))
            ;
        // The callee makes no channel before the first value arrives.
        return r == 1;
    }
    // The next control value from the callee, or nil when the connection ended.
    vc answer() {
        // Nil when the connection ended with a result other than 1, or when pump hit its deadline
        // still at -2.
        vc out;
        int r = -2;
        pump([&] { return (r = raw_->recv_control(out)) != -2; });
        return r == 1 ? out : vc();
    }
    vc record() { return build_config_record(config_inputs_from_settings(true, false, 0)); }
    // Calls with `caller_record` (the settings' record when nil) and answers the callee's
    // channel once it is connected, or null.
    MMChannel* connected_callee(const vc& caller_record = vc()) {
        // The callee answers an accepted record with its own record as a map; a rejection is a
        // vector, so this returns null.
        if (!connect_raw() ||
            raw_->send_control(caller_record.is_nil() ? record() : caller_record) != 1 ||
            answer().type() != VC_MAP)
            return nullptr;
        int callee = channel_list().ids().back();
        return pump(seen(callee, "connected")) ? channel_list().find(callee) : nullptr;
    }

    std::unique_ptr<MMTube> raw_;
};

TEST_F(RawPeerTest, MalformedRecordsAreRejectedAndTheCalleeLives) {
    // The case order shows the callee's check order. Shape errors give "incompatible
    // configuration", a bad rating gives "busy" even without a password, and then the password is
    // checked. A wrong room type with the right password gives "internal protocol error".
    settings().call_acceptance.require_pw = true;
    settings().call_acceptance.pw = "x";
    struct Case {
        const char* name;
        std::function<void(vc&)> edit;
        std::string answer; // empty: closed without an answer
    };
    auto requested = [](vc& r) { return *checked_lookup(r, vc("requested config")); };
    const Case cases[] = {
        {"not a map", nullptr, ""},
        {"version as text", [](vc& r) { r.add_kv(vc("protocol version"), vc("2")); },
         "incompatible configuration"},
        {"duplex as map", [](vc& r) { r.add_kv(vc("channel duplex"), vc::make_map()); },
         "incompatible configuration"},
        {"bandwidth as vector",
         [&](vc& r) { requested(r).add_kv(vc("channel bandwidth"), vc::make_vector(2)); },
         "incompatible configuration"},
        {"rating as map", [](vc& r) { r.add_kv(vc("rating"), vc::make_map()); }, "busy"},
        {"pw as int", [](vc& r) { r.add_kv(vc("pw"), vc(7)); }, "password required to connect"},
        {"room as vector",
         [](vc& r) {
             r.add_kv(vc("pw"), vc("x"));
             r.add_kv(vc("room"), vc::make_vector(1));
         },
         "internal protocol error"},
        {"uid as map, msg_chan as text",
         [](vc& r) {
             r.add_kv(vc("pw"), vc("x"));
             r.add_kv(vc("my uid"), vc::make_map());
             r.add_kv(vc("msg_chan"), vc("1"));
             r.add_kv(vc("iam"), vc(3));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connect_raw());
        // vc(5) is the value sent for the "not a map" case, which has no edit.
        vc value = vc(5);
        if (c.edit) {
            value = record();
            // Replaces the requested config with a copy before the edit, so the edit works on that
            // copy.
            value.add_kv(vc("requested config"), requested(value).copy());
            c.edit(value);
        }
        ASSERT_EQ(raw_->send_control(value), 1);
        vc reply = answer();
        if (c.answer.empty()) {
            // Either closed at once, or accepted with the callee's own record.
            EXPECT_TRUE(reply.is_nil() || reply.type() == VC_MAP);
        } else {
            ASSERT_EQ(reply.type(), VC_VECTOR);
            // Element 1 of a rejection vector is the reason text.
            EXPECT_EQ(checked_bytes(reply[1]).value_or(""), c.answer);
        }
        // Dropping the raw tube must end the callee's channel and leave the call listener not
        // parked before the next case connects.
        raw_->drop_all();
        ASSERT_TRUE(pump([] { return channel_list().ids().empty(); }));
        EXPECT_FALSE(net_layer().call_listener_parked());
    }
}

TEST_F(RawPeerTest, TheCallSendsAtTheSmallerOfTheTwoRequestedRates) {
    settings().rates.link_speed = "1000";
    struct Case {
        const char* own;
        long peer;
    };
    // Each side asks for 32 or 128 in turn; either way the channel sends at 32000, the smaller of
    // the two, times 1000.
    for (Case c : {Case{"32", 128}, Case{"128", 32}}) {
        SCOPED_TRACE(c.own);
        settings().rates.expected_rate = c.own;
        ConfigInputs in = config_inputs_from_settings(true, false, 0);
        in.channel_bandwidth = c.peer;
        MMChannel* channel = connected_callee(build_config_record(in));
        ASSERT_TRUE(channel && channel->has_coder()) << dump();
        EXPECT_EQ(channel->tube()->rate(0), 32000);
        // The link share keeps to the call's own bandwidth however fast the link is.
        clock_.advance(ChannelList::kShareLinkMs);
        channel_list().service();
        EXPECT_EQ(channel->tube()->rate(0), 32000);
        raw_->drop_all();
        ASSERT_TRUE(pump([] { return channel_list().ids().empty(); }));
    }
}

TEST_F(RawPeerTest, ThePeersPauseStopsVideoOnTheNextPass) {
    MMChannel* c = connected_callee();
    ASSERT_TRUE(c && c->has_coder());
    const VideoSendState& video = c->media().video_sender->state();
    EXPECT_FALSE(video.paused);
    // The clock stands still: no sync exchange can carry the pause.
    for (const char* word : {"pause", "continue"}) {
        SCOPED_TRACE(word);
        bool pausing = std::string(word) == "pause";
        ASSERT_EQ(raw_->send_control(vc(word)), 1);
        ASSERT_TRUE(pump([&] { return video.paused == pausing; }));
        // The pause came as a control word, not through sync, so the remote pause_video variable
        // stays 0.
        EXPECT_EQ(SyncVar(c->remote_sync(), kSyncPauseVideo).get(), 0);
    }
}

TEST_F(RawPeerTest, TheAudioListsNameOnlyTheCodersAndDecodersThatCouldBeMade) {
    // This factory is given only lpc4800, so the sync lists must name just what it could make,
    // plus Opus's number 3.
    channel_list().set_media(
        std::make_unique<FakeMediaFactory>(std::vector<AudioCodec>{AudioCodec::lpc4800}));
    settings().conn_remote.connsend_audio = true;
    settings().conn_remote.connrecv_audio = true;
    MMChannel* c = connected_callee();
    ASSERT_TRUE(c && c->has_audio_in() && c->has_audio_out()) << dump();
    auto numbers = [&](const char* name) {
        std::vector<int> out;
        auto list = checked_lookup(c->local_sync(), vc(name));
        for (int i = 0; list && i < list->num_elems(); ++i)
            out.push_back(checked_int(*checked_elem(*list, i)).value_or(-1));
        return out;
    };
    // Both records announce Opus, so its number 3 is listed too.
    EXPECT_EQ(numbers(kSyncAudioCoders), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(numbers(kSyncAudioDecoders), (std::vector<int>{1, 2, 3}));
}

TEST_F(RawPeerTest, AFrozenPeerIsNoticedAfterThirtySilentSeconds) {
    MMChannel* c = connected_callee();
    ASSERT_TRUE(c);
    int callee = c->id();
    // A live peer's keepalives alone keep the call up for a minute.
    for (int i = 0; i < 12; ++i) {
        clock_.advance(MMTube::kKeepalivePeriodMs);
        ASSERT_EQ(raw_->tick(), 1);
        ASSERT_TRUE(pump([&] { return c->tube()->silent_ms() == 0; })) << i;
    }
    // Then it freezes: nothing more comes.
    clock_.advance(MMChannel::kPeerSilenceMs - 1);
    channel_list().service();
    ASSERT_EQ(channel_list().find(callee), c);
    EXPECT_FALSE(find(callee, "closed"));
    clock_.advance(1);
    channel_list().service();
    EXPECT_EQ(channel_list().find(callee), nullptr);
    EXPECT_TRUE(find(callee, "status", "nothing heard from the peer for 30 s: connection lost"))
        << dump();
    ASSERT_TRUE(find(callee, "closed"));
    EXPECT_EQ(find(callee, "closed")->a, "connection closed");
    EXPECT_TRUE(channel_list().disconnect_sound_pending());
}

TEST_F(RawPeerTest, HangingUpAConnectedCallMakesNoDisconnectSound) {
    // A local stop on a connected call sets no disconnect sound; a peer silence or a peer close
    // does.
    MMChannel* c = connected_callee();
    ASSERT_TRUE(c);
    c->stop();
    ASSERT_TRUE(pump([] { return channel_list().ids().empty(); }));
    EXPECT_FALSE(channel_list().disconnect_sound_pending());
}

TEST_F(RawPeerTest, MalformedControlValuesAreIgnoredOnAConnectedCall) {
    MMChannel* connected = connected_callee();
    ASSERT_TRUE(connected);
    int callee = connected->id();

    auto v = [](std::initializer_list<vc> items) { return control_vector(items); };
    // Every value here is malformed or out of range except three: pinger set to 4 in the syncvar
    // batch, key 65 in the edit batch, and the final chat that uses the system sender name.
    const vc junk[] = {
        vc::make_map(),
        vc("unknown word"),
        v({}),
        v({vc(5), vc("x")}),
        v({vc("chat"), vc(5), vc::make_map()}),
        v({vc("chat"), vc("bob")}),
        v({vc("drop"), vc("x")}),
        v({vc("drop"), vc(1000)}),
        v({vc("syncvar"), vc("x")}),
        v({vc("syncvar"),
           v({v({vc("a"), vc("evil"), vc(1)}), v({vc("r"), vc("pause_video"), vc("str")}),
              v({vc("r")}), vc(7), v({vc("z"), vc("pinger"), vc(3)}),
              v({vc("a"), vc("available_audio_coders"), v({vc("x")})}),
              v({vc("a"), vc("pinger"), vc(4)})})}),
        v({vc("c"), v({v({vc("k"), vc("x")}), v({vc("s"), vc(5), vc(2)}), v({vc("m"), vc(-3)}),
                       vc(9), v({vc("k"), vc(300)}), v({vc("k"), vc(65)})})}),
        v({vc("chat"), vc(kSystemSender), vc("fake system line")}),
    };
    for (const auto& value : junk)
        ASSERT_EQ(raw_->send_control(value), 1);
    // The forged system sender arrives as ordinary chat, and the check below confirms it never
    // shows as a system line.
    ASSERT_TRUE(pump(seen(callee, "chat", kSystemSender)));
    EXPECT_FALSE(find(callee, "system", kSystemSender) &&
                 find(callee, "system", kSystemSender)->b == "fake system line");
    MMChannel* c = channel_list().find(callee);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->state(), MMChannel::kConnected);
    EXPECT_FALSE(c->remote_sync().contains(vc("evil")));
    EXPECT_FALSE(c->remote_sync().contains(vc("pause_video")));
    EXPECT_FALSE(c->remote_sync().contains(vc("available_audio_coders")));
    // Only the well-formed pinger entry was applied; the drop of 1000 left peer_loss at 0, and key
    // 65 showed as "A".
    EXPECT_EQ(SyncVar(c->remote_sync(), kSyncPinger).get(), 4);
    EXPECT_TRUE(find(callee, "pchat", "A"));
    EXPECT_EQ(c->peer_loss(), 0);
}

// A message channel: no media, the record goes as ["msg", record] to the callee's message
// handler and its answer comes back to the caller's reply handler.
TEST_F(ChannelFixture, MessageChannelCarriesRecordsAndAnswers) {
    std::vector<vc> received;
    // Each received message is answered with "ok"; returning 1 from the receiver is what this test
    // expects to keep the channel working.
    channel_list().set_message_receiver([&](MMChannel& c, const vc& message) {
        received.push_back(message);
        c.queue_control(vc("ok"));
        return 1;
    });
    MMChannel& caller = channel_list().create();
    int id = caller.id();
    std::vector<std::string> replies;
    caller.set_reply_handler([&](MMChannel&, const std::string& word) { replies.push_back(word); });
    // Port 2000 with the message flag: both ends become quick-message channels with no coder.
    caller.start_message(host_, 2000);
    ASSERT_TRUE(pump(seen(id, "connected"))) << dump();
    MMChannel* callee = channel_list().find(channel_list().ids().back());
    ASSERT_NE(callee, channel_list().find(id));
    EXPECT_TRUE(callee->quick_message());
    EXPECT_TRUE(channel_list().find(id)->quick_message());
    EXPECT_FALSE(channel_list().find(id)->has_coder());
    channel_list().find(id)->queue_control(control_vector({vc("msg"), vc("the record")}));
    // The callee's "ok" comes back to the caller's reply handler as a plain word.
    ASSERT_TRUE(pump([&] { return !replies.empty(); }));
    EXPECT_EQ(replies, std::vector<std::string>{"ok"});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].peek_text(), "the record");
    channel_list().set_message_receiver(nullptr);
}

// Port 2002: a control connection without media, in state 21, whose "<E>"-terminated
// strings all reach the older-client receiver (short ones may be pieces of a picture).
TEST_F(ChannelFixture, QuickMessagePortTakesControlStrings) {
    std::vector<std::string> strings;
    channel_list().set_old_message_receiver(
        [&](MMChannel&, const std::string& text) { strings.push_back(text); });
    MMTube raw;
    // Same connect-then-poll pattern as connect_raw, on the older-client port.
    int r = raw.connect(host_ + ":2002", "any:0", false, false);
    while (r == -2 &&
           pump([&] { return (r = raw.connect(host_ + ":2002", "", false, true)) != -2; }))
        ;
    ASSERT_EQ(r, 1);
    ASSERT_TRUE(pump([] { return !channel_list().ids().empty(); }));
    MMChannel* c = channel_list().find(channel_list().ids().back());
    EXPECT_EQ(c->state(), MMChannel::kOldMessages);
    EXPECT_TRUE(c->quick_message());
    ASSERT_EQ(raw.send_control_string("ok"), 1);
    ASSERT_EQ(raw.send_control_string("hello from the past"), 1);
    ASSERT_TRUE(pump([&] { return !strings.empty(); }));
    EXPECT_EQ(strings, (std::vector<std::string>{"ok", "hello from the past"}));
    EXPECT_NE(log_text().find("channel setup for old QM's"), std::string::npos);
    int id = c->id();
    // Dropping the raw control connection must remove the callee's channel.
    raw.drop_control();
    EXPECT_TRUE(pump([&] { return channel_list().find(id) == nullptr; }));
    channel_list().set_old_message_receiver(nullptr);
}

// Strangers on port 2002 hold only a few channels at once (each may be taking a picture of
// 1 MiB): a connection over the limit is closed on arrival, and room comes back as they go.
TEST_F(ChannelFixture, OlderClientConnectionsAreCappedAtOnce) {
    // The receiver discards strings; only the channel count matters here.
    channel_list().set_old_message_receiver([](MMChannel&, const std::string&) {});
    auto open_one = [&] {
        auto tube = std::make_unique<MMTube>();
        int r = tube->connect(host_ + ":2002", "any:0", false, false);
        while (r == -2 &&
               pump([&] { return (r = tube->connect(host_ + ":2002", "", false, true)) != -2; }))
            ;
        EXPECT_EQ(r, 1);
        return tube;
    };
    std::vector<std::unique_ptr<MMTube>> tubes;
    const size_t cap = ChannelList::kMaxOldClientChannels;
    // Opens cap + 1 connections, one more than the limit allows.
    for (size_t i = 0; i <= cap; ++i)
        tubes.push_back(open_one());
    // The one over the limit was closed: it hears the end of its connection.
    std::string text;
    // Reads whatever arrives until the last tube has lost its control connection or its socket.
    EXPECT_TRUE(pump([&] {
        tubes.back()->recv_control_string(text);
        return !tubes.back()->control() || !tubes.back()->control()->has_socket();
    }));
    EXPECT_EQ(channel_list().ids().size(), cap);
    // Closing the first connection frees a slot, and a new connection then fills it back to the
    // cap.
    tubes.front()->drop_control();
    ASSERT_TRUE(pump([&] { return channel_list().ids().size() == cap - 1; }));
    tubes.push_back(open_one());
    EXPECT_TRUE(pump([&] { return channel_list().ids().size() == cap; }));
    channel_list().set_old_message_receiver(nullptr);
}

// A channel of our own to an older client's port: the strings queued before the connect go
// out once it is up, and the answers come back to its handler. A string far longer than a
// control string (a picture) arrives whole.
TEST_F(ChannelFixture, OldClientChannelCarriesStringsBothWays) {
    std::vector<size_t> arrived;
    // Each string is answered with its length, so the caller can check both order and size.
    channel_list().set_old_message_receiver([&](MMChannel& c, const std::string& text) {
        arrived.push_back(text.size());
        c.queue_old_string("got " + std::to_string(text.size()));
    });
    std::vector<std::string> answers;
    MMChannel& sender = channel_list().create();
    int id = sender.id();
    // Both strings are queued before the connect and go out once it is up; the second is 300 KiB,
    // far longer than a control string.
    sender.queue_old_string("MSR;1;");
    sender.queue_old_string(std::string(300 * 1024, 'p'));
    sender.start_old_send(host_, 2002,
                          [&](MMChannel&, const std::string& text) { answers.push_back(text); });
    // Two answers, "got 6" and "got 307200", show each string arrived whole and in order.
    ASSERT_TRUE(pump([&] { return answers.size() == 2; }));
    EXPECT_EQ(channel_list().find(id)->state(), MMChannel::kOldMessages);
    EXPECT_EQ(arrived, (std::vector<size_t>{6, 300 * 1024}));
    EXPECT_EQ(answers, (std::vector<std::string>{"got 6", "got 307200"}));
    channel_list().set_old_message_receiver(nullptr);
}

} // namespace
} // namespace kavox
