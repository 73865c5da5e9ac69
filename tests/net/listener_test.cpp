#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/poll_loop.h"
#include "core/ui_hooks.h"
#include "net/frame_socket.h"
#include "net/net_layer.h"
#include "net/vc_winsock.h"
#include "net_test_support.h"
#include "values/kt_profile.h"

namespace kavox {
namespace {

using testing_support::retry_until;

// "key=value" pairs of a map of strings, in iteration order.
std::string shown_map(const vc& map) {
    std::string text;
    map.for_each([&](const vc& key, const vc& value) {
        text += (text.empty() ? "" : ",") + key.peek_text() + "=" + value.peek_text();
    });
    return text;
}

// One call of the channel factory: the listener kind, the peer's address text and the connection
// handed over.
struct Accepted {
    ListenerKind kind;
    std::string peer;
    std::unique_ptr<SimpleSocket> connection;
};

// The net layer on 127.0.0.2 with ephemeral listener ports and a recording channel factory.
class NetLayerTest : public ::testing::Test {
protected:
    // call_port comes from the member, so a subclass can set it before calling this. The factory
    // keeps every connection and answers with accept_answer, and user messages are captured.
    void SetUp() override {
        NetOptions options;
        options.bind_address = "127.0.0.2";
        options.call_port = call_port;
        options.quick_message_port = 0;
        net_layer().start(nullptr, options);
        net_layer().set_channel_factory(
            [this](ListenerKind kind, std::unique_ptr<SimpleSocket> c, const std::string& peer) {
                accepted.push_back({kind, peer, std::move(c)});
                return accept_answer;
            });
        ui_hooks().user_message = [this](const std::string& text) {
            messages.push_back(text);
            return 0;
        };
    }

    // A client connected to `address` from `from` ("": the process bind address) that has
    // sent nothing.
    std::unique_ptr<SimpleSocket> dial_silent(const std::string& address,
                                              const std::string& from = "") {
        auto client = std::make_unique<SimpleSocket>();
        // The first, non-blocking connect only starts; the completing form is retried while the
        // socket waits for write readiness until it returns 1.
        client->connect(address, from, false);
        retry_until([&] { return client->connect(address, from, true) == 1; }, client->socket(),
                    kReadyWrite);
        return client;
    }
    // A caller: connected, and its configuration record sent.
    std::unique_ptr<SimpleSocket> dial(const std::string& address, const std::string& from = "") {
        auto client = dial_silent(address, from);
        // The record is a one-key map, which shown_map later reads as "iam=caller".
        vc record = vc::make_map();
        record.add_kv(vc("iam"), vc("caller"));
        client->send_value(record);
        return client;
    }
    // Whether the far end closed `client`, within `limit`.
    static bool closed_by_far_end(SimpleSocket& client, std::chrono::milliseconds limit) {
        vc got;
        // A read of 0 with the socket gone is how a close by the far end shows on this side.
        return retry_until([&] { return client.recv_value(got) == 0 && !client.has_socket(); },
                           client.socket(), kReadyRead, limit);
    }
    // Runs accept passes until the factory was called `expected` times in all.
    bool accept_until(size_t expected, std::chrono::milliseconds limit) {
        // The deadline uses the steady clock, because under a ManualClock the test's own time
        // never moves by itself.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (accepted.size() < expected) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Listener* l = net_layer().call_listener();
            // The listener may be absent, so it is checked first; the short poll keeps the loop
            // from spinning.
            if (l && l->socket())
                l->socket()->socket_poll(kReadyRead, 10);
            net_layer().accept_poll();
        }
        return true;
    }

    uint16_t call_port = 0;
    bool accept_answer = true;
    std::vector<Accepted> accepted;
    std::vector<std::string> messages;
};

TEST_F(NetLayerTest, ListenersAcceptParkRestoreAndCloseForDoNotDisturb) {
    net_layer().set_listening(true);
    Listener* call = net_layer().call_listener();
    Listener* qm = net_layer().quick_message_listener();
    ASSERT_TRUE(call && call->has_socket());
    ASSERT_TRUE(qm && qm->has_socket());
    EXPECT_EQ(call->local_address().rfind("127.0.0.2:", 0), 0u) << call->local_address();
    std::string call_address = call->local_address();

    auto first = dial(call_address);
    // After the first call the call listener is parked.
    ASSERT_TRUE(accept_until(1, std::chrono::seconds(5)));
    EXPECT_EQ(accepted[0].kind, ListenerKind::call);
    // Every socket of the process binds to the one address, outgoing ones included.
    EXPECT_EQ(accepted[0].peer, first->local_address());
    EXPECT_EQ(first->local_address().rfind("127.0.0.2:", 0), 0u);
    EXPECT_TRUE(net_layer().call_listener_parked());

    // While parked no second call is taken.
    auto second = dial(call_address);
    // Nothing is accepted for 200 ms while parked; restoring the listener lets the waiting second
    // call through.
    EXPECT_FALSE(accept_until(2, std::chrono::milliseconds(200)));
    net_layer().restore_call_listener();
    ASSERT_TRUE(accept_until(2, std::chrono::seconds(5)));
    EXPECT_EQ(accepted[1].peer, second->local_address());

    // The quick-message listener hands its connection over with its own kind.
    auto old_client = dial(qm->local_address());
    ASSERT_TRUE(accept_until(3, std::chrono::seconds(5)));
    EXPECT_EQ(accepted[2].kind, ListenerKind::quick_message);

    // Do Not Disturb: both close, and the port refuses; off again: both reopen.
    net_layer().set_listening(false);
    EXPECT_EQ(net_layer().call_listener(), nullptr);
    EXPECT_EQ(net_layer().quick_message_listener(), nullptr);
    SimpleSocket refused;
    refused.connect(call_address, "", false);
    // Retries until the connect completes or fails with something other than would-block, so
    // last_error holds the refusal.
    retry_until(
        [&] { return refused.connect(call_address, "", true) == 1 || !refused.is_would_block(); },
        refused.socket(), kReadyWrite);
    EXPECT_EQ(refused.last_error(), "[10061] Connection refused");
    net_layer().set_listening(true);
    ASSERT_TRUE(net_layer().call_listener() && net_layer().call_listener()->has_socket());
    ASSERT_TRUE(net_layer().quick_message_listener()->has_socket());
    // Closing and reopening the listeners for Do Not Disturb raises no user message.
    EXPECT_TRUE(messages.empty());
}

TEST_F(NetLayerTest, AcceptedConnectionCarriesValuesBothWays) {
    net_layer().set_listening(true);
    auto client = dial(net_layer().call_listener()->local_address());
    ASSERT_TRUE(accept_until(1, std::chrono::seconds(5)));
    SimpleSocket& server = *accepted[0].connection;
    vc got;
    // The configuration record that let the connection through is still there to read.
    ASSERT_TRUE(retry_until([&] { return server.recv_value(got) == 1; }, server.socket()));
    ASSERT_EQ(got.type(), VC_MAP);
    EXPECT_EQ(shown_map(got), "iam=caller");
    // A text value from the client and then an integer from the server, each read back with
    // retries.
    ASSERT_EQ(client->send_value(vc(std::string_view("ring"))), 1);
    ASSERT_TRUE(retry_until([&] { return server.recv_value(got) == 1; }, server.socket()));
    EXPECT_EQ(got.peek_text(), "ring");
    ASSERT_EQ(server.send_value(vc(5)), 1);
    ASSERT_TRUE(retry_until([&] { return client->recv_value(got) == 1; }, client->socket()));
    EXPECT_EQ(got.to_int(), 5);
}

class BusyPortTest : public NetLayerTest {
protected:
    void SetUp() override {
        occupier.set_non_blocking(true);
        ASSERT_TRUE(occupier.listen("127.0.0.2:0"));
        std::string local = occupier.local_address();
        call_port = static_cast<uint16_t>(std::stoi(local.substr(local.find(':') + 1)));
        NetLayerTest::SetUp();
    }
    Listener occupier;
};

TEST_F(BusyPortTest, AListenerThatCannotOpenIsReportedOnceAndRetriedLater) {
    ManualClock clock(10000);
    ScopedClock scoped(clock);
    net_layer().set_listening(true);
    EXPECT_EQ(net_layer().call_listener(), nullptr);
    ASSERT_TRUE(net_layer().quick_message_listener());
    // Repeated attempts while the port stays busy add no second message.
    for (int pass = 0; pass < 5; ++pass)
        net_layer().set_listening(true);
    EXPECT_EQ(messages, std::vector<std::string>{"can't listen (winsock error)"});

    occupier.close();
    net_layer().set_listening(true);
    // Freeing the port is not enough: set_listening tries again only after the clock moves by
    // kListenRetryMs.
    EXPECT_EQ(net_layer().call_listener(), nullptr); // not before the retry interval
    clock.advance(NetLayer::kListenRetryMs);
    net_layer().set_listening(true);
    ASSERT_TRUE(net_layer().call_listener());
    EXPECT_TRUE(net_layer().call_listener()->has_socket());
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(NetLayerTest, ASilentConnectionIsClosedAtTheDeadlineAndNeverHoldsUpACaller) {
    ManualClock clock(5000);
    ScopedClock scoped(clock);
    net_layer().set_listening(true);
    std::string address = net_layer().call_listener()->local_address();
    auto silent = dial_silent(address);
    // A keepalive is not a record.
    ASSERT_EQ(silent->send_value(vc("vomit")), 1);
    auto caller = dial(address);
    ASSERT_TRUE(accept_until(1, std::chrono::seconds(5)));
    // The caller goes through while the silent connection waits, and that wait alone keeps
    // waiting_calls at 1.
    EXPECT_EQ(accepted[0].peer, caller->local_address());
    EXPECT_TRUE(net_layer().call_listener_parked());
    EXPECT_EQ(net_layer().waiting_calls(), 1u);

    // One millisecond before the deadline the silent connection stays; at the deadline it is
    // dropped and closed, and the factory never sees it.
    clock.advance(CallArrivals::kRecordDeadlineMs - 1);
    net_layer().accept_poll();
    EXPECT_EQ(net_layer().waiting_calls(), 1u);
    clock.advance(1);
    net_layer().accept_poll();
    EXPECT_EQ(net_layer().waiting_calls(), 0u);
    EXPECT_TRUE(closed_by_far_end(*silent, std::chrono::seconds(5)));
    EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(NetLayerTest, AFloodFromOneHostIsHeldToItsShareAndAnotherCallerGetsThrough) {
    net_layer().set_listening(true);
    std::string address = net_layer().call_listener()->local_address();
    constexpr size_t kFlood = 20;
    std::vector<std::unique_ptr<SimpleSocket>> flood;
    // All 20 silent connections come from the bind address, one host; an accept pass after each
    // lets the layer see them arrive.
    for (size_t i = 0; i < kFlood; ++i) {
        flood.push_back(dial_silent(address));
        net_layer().accept_poll();
    }
    auto caller = dial(address, "127.0.0.3");
    ASSERT_TRUE(accept_until(1, std::chrono::seconds(5)));
    EXPECT_EQ(accepted[0].peer, caller->local_address());
    EXPECT_EQ(net_layer().waiting_calls(), CallArrivals::kMaxPerHost);

    // The first few are held until their deadline; every later one was closed at once.
    for (size_t i = 0; i < kFlood; ++i) {
        SCOPED_TRACE(i);
        bool held = i < CallArrivals::kMaxPerHost;
        // Held connections must stay open through a 50 ms check; every later one must be closed
        // within 5 s.
        EXPECT_EQ(closed_by_far_end(*flood[i], std::chrono::milliseconds(held ? 50 : 5000)), !held);
    }
}

TEST_F(NetLayerTest, WithoutAChannelEngineAConnectionIsClosed) {
    // With no factory the layer closes the connection itself: the client reads end of stream, and
    // the listener is not parked.
    net_layer().set_channel_factory(nullptr);
    net_layer().set_listening(true);
    auto client = dial(net_layer().call_listener()->local_address());
    vc got;
    ASSERT_TRUE(retry_until(
        [&] {
            net_layer().accept_poll();
            return client->recv_value(got) == 0 && !client->has_socket();
        },
        client->socket()));
    EXPECT_EQ(client->last_error(), "SOCKET_EOF");
    EXPECT_FALSE(net_layer().call_listener_parked());
}

// The net layer on `loop`, with ephemeral listener ports on 127.0.0.2.
void start_on_loop(PollLoop& loop) {
    NetOptions options;
    options.bind_address = "127.0.0.2";
    options.call_port = 0;
    options.quick_message_port = 0;
    net_layer().start(&loop, options);
}

// No accept timer runs here: only the loop's watch of the listening socket and of the
// waiting connection can bring the caller in.
TEST(NetLayerLoopTest, ACallerIsTakenAsSoonAsItsRecordArrives) {
    PollLoop loop;
    start_on_loop(loop);
    std::string peer;
    std::unique_ptr<SimpleSocket> taken;
    // The factory keeps the connection and quits the loop, so run() returns as soon as the caller
    // is taken.
    net_layer().set_channel_factory(
        [&](ListenerKind, std::unique_ptr<SimpleSocket> c, const std::string& from) {
            peer = from;
            taken = std::move(c);
            loop.quit();
            return true;
        });
    net_layer().set_listening(true);
    std::string address = net_layer().call_listener()->local_address();

    SimpleSocket caller;
    caller.connect(address, "", false);
    int give_up = loop.add_timer(5000, [&] { loop.quit(); });
    // The record goes out once the connect completes, from inside the loop.
    int sender = loop.add_timer(1, [&] {
        if (caller.connect(address, "", true) == 1 && caller.send_value(vc::make_map()) == 1)
            loop.remove_timer(sender);
    });
    auto started = std::chrono::steady_clock::now();
    loop.run();
    loop.remove_timer(give_up);
    ASSERT_TRUE(taken);
    EXPECT_EQ(peer, caller.local_address());
    // Returning well inside 5 s shows the factory quit the loop, not the give-up timer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    net_layer().shutdown();
}

// Only the deadline timer the net layer arms while a connection waits can close it; once
// nothing waits, the loop sleeps through its idle listeners.
TEST(NetLayerLoopTest, ASilentConnectionIsClosedByTheLoopAndIdleListenersNeverWakeIt) {
    ManualClock clock(5000);
    ScopedClock scoped(clock);
    PollLoop loop;
    start_on_loop(loop);
    net_layer().set_channel_factory(
        [](ListenerKind, std::unique_ptr<SimpleSocket>, const std::string&) { return true; });
    net_layer().set_listening(true);
    std::string address = net_layer().call_listener()->local_address();

    SimpleSocket silent;
    silent.connect(address, "", false);
    int ticks = 0;
    loop.set_idle_tick([&] {
        ++ticks;
        return false;
    });
    int give_up = loop.add_timer(5000, [&] { loop.quit(); });
    // Completes the connect; once the layer counts one waiting call, the timer jumps the manual
    // clock past the record deadline and removes itself.
    int watcher = loop.add_timer(5, [&] {
        silent.connect(address, "", true);
        if (net_layer().waiting_calls() == 1) {
            clock.advance(CallArrivals::kRecordDeadlineMs);
            loop.remove_timer(watcher);
        }
    });
    int closed_at = -1;
    // Its record never came: the far end closes it.
    int reader = loop.add_timer(5, [&] {
        vc got;
        // Reads only after the watcher's jump; a read of 0 with the socket gone means the layer
        // closed it.
        if (clock.now() > 5000 && silent.recv_value(got) == 0 && !silent.has_socket()) {
            closed_at = ticks;
            loop.remove_timer(reader);
            loop.quit();
        }
    });
    loop.run();
    loop.remove_timer(give_up);
    ASSERT_GE(closed_at, 0) << "the silent connection was not closed within 5 s";
    EXPECT_EQ(net_layer().waiting_calls(), 0u);

    ticks = 0;
    // With nothing waiting, this run lasts three arrival-check intervals, and only the loop's own
    // timer may end it.
    int quiet_end = loop.add_timer(3 * NetLayer::kArrivalCheckMs, [&] { loop.quit(); });
    loop.run();
    loop.remove_timer(quiet_end);
    // Only the first pass of run() ticked: nothing woke the loop until its end.
    EXPECT_EQ(ticks, 1);
    net_layer().shutdown();
}

TEST(NetOptions, ReadFromTheNetworkSection) {
    {
        // The settings are written inside their own block, which ends before options_from_settings
        // reads them.
        KtTProfile profile("network");
        profile.set_text("bind address", "127.0.0.3");
        profile.set_int("impair seed", 9);
        profile.set_text("impair loss", "0.25");
        profile.set_int("impair delay ms", 30);
    }
    NetOptions options = NetLayer::options_from_settings();
    EXPECT_EQ(options.bind_address, "127.0.0.3");
    EXPECT_EQ(options.impairment.seed, 9u);
    EXPECT_DOUBLE_EQ(options.impairment.loss, 0.25);
    EXPECT_EQ(options.impairment.delay_ms, 30u);
    // The loaded impairment settings switch the shim on; a default NetOptions leaves it off.
    EXPECT_TRUE(options.impairment.active());
    EXPECT_FALSE(NetOptions{}.impairment.active());
}

} // namespace
} // namespace kavox
