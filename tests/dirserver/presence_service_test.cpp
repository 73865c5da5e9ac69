/*
 * Tests PresenceService, which takes serialized records from network addresses, keeps a session
 * per user and tells each user's watchers when that user comes, hides or goes. Outgoing records
 * pass through a DatagramOut that the fixture records. In these tests they are addressed to the
 * sender's host with port 6782 rather than its source port. The tests compare exact serialized
 * bytes, so the order and shape of every record matters. Sessions end on "logged-out" or when
 * expire() finds them silent longer than the timeout on the fixture's clock.
 */
#include <gtest/gtest.h>

#include "dirserver/presence_service.h"
#include "values/serialize.h"
#include "values/vector_of.h"

using namespace kavox;
using namespace kavox::dirserver;

namespace {

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

std::string uid(char c) {
    return std::string(10, c);
}

struct Sent {
    std::string to;
    std::string record; // serialized
};

struct RecordingOut : DatagramOut {
    std::vector<Sent> sent;
    void send_to(const std::string& address, const std::string& bytes) override {
        sent.push_back({address, bytes});
    }
};

// The records as a client builds them.
std::string online(char who, std::vector<vc> watch, const char* vis = "vis") {
    vc w = vc::make_vector();
    for (const vc& v : watch)
        w.append(v);
    return serialize_to_bytes(vector_of({vector_of({text("online"), text(uid(who)), w, text(vis)}),
                                         vc(), vector_of({text("kavox48")})}));
}

std::string simple(const char* command, char who, const char* arg) {
    return serialize_to_bytes(vector_of({vector_of({text(command), text(uid(who)), text(arg)})}));
}

// The server's reply to "online": the watched users now present, each as an item, and the ping
// interval.
std::string login(std::vector<vc> items, int interval) {
    vc data = vc::make_vector();
    for (const vc& i : items)
        data.append(i);
    return serialize_to_bytes(vector_of({text("login"), data, vc(interval)}));
}

// An item names the user, that user's full source address including port, and the tag string.
vc item(char who, const std::string& address) {
    return vector_of({text(uid(who)), text(address), text("kavox48")});
}

class PresenceServiceTest : public ::testing::Test {
protected:
    PresenceServiceTest()
        : service(
              out, config(), [](const std::string&) {}, [this] { return now; }) {}
    static PresenceConfig config() {
        PresenceConfig c;
        c.ping_interval_s = 30;
        c.session_timeout_ms = 90000;
        c.max_watched = 3;
        return c;
    }
    std::vector<Sent> take() {
        std::vector<Sent> s;
        s.swap(out.sent);
        return s;
    }
    // Compares in send order, destination and exact bytes.
    void expect_sent(std::vector<Sent> want, const char* what) {
        std::vector<Sent> got = take();
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].to, want[i].to) << what << " #" << i;
            EXPECT_EQ(got[i].record, want[i].record) << what << " #" << i;
        }
    }

    uint64_t now = 5000;
    RecordingOut out;
    PresenceService service;
};

const std::string kA = "10.0.0.1:40001";
const std::string kB = "10.0.0.2:40002";

TEST_F(PresenceServiceTest, PalsHearEachOtherComeAndGo) {
    service.receive(kA, online('a', {text(uid('b'))}));
    // a watches b, who is absent, so a only gets its own login with no items and the 30-second
    // interval.
    expect_sent({{"10.0.0.1:6782", login({}, 30)}}, "a alone");

    // b watches a (and a nil place and junk, skipped): b hears a in "login", a hears "on".
    service.receive(kB, online('b', {vc(), text("short"), text(uid('a'))}));
    expect_sent({{"10.0.0.2:6782", login({item('a', kA)}, 30)},
                 {"10.0.0.1:6782",
                  serialize_to_bytes(vector_of({text("on"), vector_of({item('b', kB)})}))}},
                "b comes");

    // Records other than "online" count only from the session's own address.
    service.receive("10.9.9.9:1", simple("logged-out", 'b', "t"));
    // Same host as b but a different port, so the session's address is matched whole and this is
    // ignored too.
    service.receive("10.0.0.2:1", simple("state", 'b', "invis"));
    expect_sent({}, "strangers");
    EXPECT_EQ(service.session_count(), 2u);

    service.receive(kB, simple("state", 'b', "invis"));
    std::string b_off = serialize_to_bytes(vector_of({text("off"), text(uid('b'))}));
    expect_sent({{"10.0.0.1:6782", b_off}}, "b hides");
    // The visibility argument of a ping is enough to show b again.
    service.receive(kB, simple("ping", 'b', "vis"));
    expect_sent({{"10.0.0.1:6782",
                  serialize_to_bytes(vector_of({text("on"), vector_of({item('b', kB)})}))}},
                "b shows again with its ping");

    service.receive(kB, simple("logged-out", 'b', "t"));
    expect_sent({{"10.0.0.1:6782", b_off}}, "b leaves");
    EXPECT_EQ(service.session_count(), 1u);

    // A ping without a session asks for a new log-in.
    service.receive(kB, simple("ping", 'b', "vis"));
    expect_sent({{"10.0.0.2:6782", serialize_to_bytes(vector_of({text("relog")}))}}, "relog");
}

TEST_F(PresenceServiceTest, SilentSessionsEndAndTheirWatchersHear) {
    service.receive(kA, online('a', {text(uid('b'))}));
    service.receive(kB, online('b', {text(uid('a'))}));
    take();
    // b's last record was at 5000; a's ping lands at 65000.
    now += 60000;
    service.receive(kA, simple("ping", 'a', "vis"));
    now += 40000; // b silent 100 s, a 40 s
    // At 105000 b has been silent 100000 ms, over the 90000 ms timeout, so only b is removed and
    // a, who watched b, hears "off".
    service.expire();
    expect_sent({{"10.0.0.1:6782", serialize_to_bytes(vector_of({text("off"), text(uid('b'))}))}},
                "b timed out");
    EXPECT_EQ(service.session_count(), 1u);
}

TEST_F(PresenceServiceTest, WatchListsAreCappedAndJunkIsDropped) {
    for (char c : {'b', 'c', 'd', 'e'})
        service.receive("10.0.1." + std::to_string(c) + ":1", online(c, {}));
    take();
    // Five watch slots name four distinct users: the repeat of b is skipped, and with max_watched
    // at 3 e is left out.
    service.receive(kA, online('a', {text(uid('b')), text(uid('c')), text(uid('b')), text(uid('d')),
                                     text(uid('e'))}));
    std::vector<Sent> got = take();
    ASSERT_FALSE(got.empty());
    // The first record sent is a's login reply; slot 1 lists the watched users found online.
    DeserializeResult r = deserialize_from_bytes(got[0].record);
    ASSERT_TRUE(r.ok());
    // Three places kept (b, c, d): the repeated b is not a second place.
    EXPECT_EQ(r.value[1].num_elems(), 3);

    long before = service.dropped();
    // Each of the five inputs, from unreadable bytes to a record missing fields to an unknown
    // command, adds one to dropped() and gets no answer.
    for (std::string junk :
         {std::string("\x09\x01"), std::string("0201x"), serialize_to_bytes(text("online")),
          serialize_to_bytes(vector_of({vector_of({text("online")})})), simple("dance", 'a', "x")})
        service.receive(kA, junk);
    EXPECT_EQ(service.dropped(), before + 5);
    EXPECT_TRUE(take().empty());
}

} // namespace
