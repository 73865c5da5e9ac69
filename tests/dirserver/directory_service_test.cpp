/*
 * Tests DirectoryService, the server side of the directory, against an in-memory room store, an
 * outbox that records each message, and a clock read from now_. A connection is opened with
 * connected(), its first value must be a login record, and it then gets a compressed full list.
 * Later values are requests shaped [[name, serial], uid, args...] and are answered under the same
 * header. Changes to users and rooms go to every client as serial-zero "dd" messages. Logins are
 * limited per address and room password tries per minute, both on the injected clock.
 */
#include "dirserver/directory_service.h"

#include <gtest/gtest.h>

#include "net/crypto/zlib_codec.h"
#include "values/serialize.h"
#include "values/vector_of.h"

namespace kavox::dirserver {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

// Stands in for the network. Each sent string is decoded back to a value per client, and close()
// keeps the last reason per client.
struct FakeOutbox : Outbox {
    std::map<int, std::vector<vc>> sent;
    std::map<int, std::string> closed;
    void send(int client, const std::string& bytes) override {
        DeserializeResult r = deserialize_from_bytes(bytes);
        ASSERT_TRUE(r.ok());
        // The decoded length must equal the whole string, so each send carries exactly one
        // serialized value and nothing after it.
        ASSERT_EQ(static_cast<size_t>(r.code), bytes.size());
        sent[client].push_back(r.value);
    }
    void close(int client, const std::string& why) override { closed[client] = why; }
    // Swaps the client's queue out, so each call returns only what arrived since the previous call
    // for that client.
    std::vector<vc> take(int client) {
        std::vector<vc> out;
        out.swap(sent[client]);
        return out;
    }
};

// A login record as a client would send it. The uid is slot 7 here, while the list entry built
// from it carries the uid in slot 4.
vc record(const char* name, const char* uid) {
    vc caps = vector_of({vc(4), vc(4), vc(100), vc(4), vc(4)});
    return vector_of({text("host"), text(name), text("about me"), caps, vc(1),
                      text("2.97beta-kavox49-2"), text("e@x"), text(uid), text("dh"), text("a"),
                      vc::make_vector(), vc_t(), vc(), text("First"), text("fp")});
}

vc req(const char* name, int serial, const char* uid, std::initializer_list<vc> args = {}) {
    // Request shape: a [name, serial] header, the sender's uid, then the arguments.
    vc r = vector_of({vector_of({text(name), vc(serial)}), text(uid)});
    for (const vc& a : args)
        r.append(a);
    return r;
}

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
        : service_(
              store_, out_, config(), [](const std::string&) {}, [this] { return now_; }) {}
    static ServiceConfig config() {
        ServiceConfig c;
        c.login_burst = 3;
        c.logins_per_minute = 1;
        return c;
    }
    // A full list arrives as ["c", bytes]. The stream keeps state between lists, so each client
    // needs its own InflateStream fed that client's lists in order.
    vc inflate_list(InflateStream& stream, const vc& packed) {
        EXPECT_EQ(packed.type(), VC_VECTOR);
        EXPECT_EQ(packed[0].peek_text(), "c");
        auto bytes = stream.inflate(*checked_bytes(packed[1]));
        EXPECT_TRUE(bytes);
        DeserializeResult r = deserialize_from_bytes(bytes.value_or(""));
        return r.value;
    }
    void login(int id, const char* name, const char* uid, const char* ip = "10.0.0.1") {
        service_.connected(id, ip);
        service_.receive(id, record(name, uid));
    }

    MemoryRoomStore store_;
    FakeOutbox out_;
    uint64_t now_ = 1000;
    DirectoryService service_;
};

TEST_F(ServiceTest, LoginGetsACompressedFullListAndOthersGetTheChange) {
    InflateStream alice_stream;
    login(1, "alice", "AAAAAAAAAA");
    std::vector<vc> to_alice = out_.take(1);
    ASSERT_EQ(to_alice.size(), 1u);
    vc list = inflate_list(alice_stream, to_alice[0]);
    ASSERT_EQ(list.num_elems(), 1);
    EXPECT_EQ(list[0][0].peek_text(), "10.0.0.1:2000");
    EXPECT_EQ(list[0][1][1].peek_text(), "alice");
    EXPECT_EQ(list[0][1][4].peek_text(), "AAAAAAAAAA");
    // Slot 6 is non-nil for a user who has logged in.
    EXPECT_FALSE(list[0][1][6].is_nil());

    login(2, "bob", "BBBBBBBBBB", "10.0.0.2");
    // Alice hears of Bob as one serial-zero "dd" message holding a single "a" item whose entry
    // names bob.
    std::vector<vc> changes = out_.take(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][0][0].peek_text(), "dd");
    EXPECT_EQ(changes[0][0][1].to_int(), 0);
    EXPECT_EQ(changes[0][1][0][0].peek_text(), "a");
    EXPECT_EQ(changes[0][1][0][1][1][1].peek_text(), "bob");

    // The second list on Alice's stream needs the first one's history.
    service_.receive(1, req("refresh", 7, "AAAAAAAAAA", {record("alice2", "AAAAAAAAAA")}));
    std::vector<vc> reply = out_.take(1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0][0][0].peek_text(), "refresh");
    EXPECT_EQ(reply[0][0][1].to_int(), 7);
    // The refresh reply reuses the request's name and serial 7 and carries a new full list with
    // both users.
    EXPECT_EQ(inflate_list(alice_stream, reply[0][1]).num_elems(), 2);
    // Bob hears of the new name.
    std::vector<vc> to_bob = out_.take(2);
    // Bob's queue holds his own login list first and then the change naming alice2.
    ASSERT_EQ(to_bob.size(), 2u);
    EXPECT_EQ(to_bob[1][1][0][1][1][1].peek_text(), "alice2");

    service_.disconnected(2);
    changes = out_.take(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][1][0][0].peek_text(), "d");
    EXPECT_EQ(changes[0][1][0][1].peek_text(), "BBBBBBBBBB");
    EXPECT_EQ(service_.online_count(), 1u);
}

TEST_F(ServiceTest, RoomsCreateEnterWithPasswordAndDelete) {
    login(1, "alice", "AAAAAAAAAA");
    login(2, "bob", "BBBBBBBBBB");
    out_.take(1);
    out_.take(2);
    // Arguments are the room name, the password and a third nil slot.
    service_.receive(1, req("room-create", 1, "AAAAAAAAAA", {text("Den"), text("pw"), vc()}));
    EXPECT_EQ(out_.take(1).front()[1].peek_text(), "t");
    std::vector<vc> to_bob = out_.take(2);
    ASSERT_EQ(to_bob.size(), 1u);
    EXPECT_EQ(to_bob[0][1][0][0].peek_text(), "r");
    EXPECT_EQ(to_bob[0][1][0][1][1][1].peek_text(), "Den");

    struct Case {
        const char* name;
        vc password;
        const char* reason; // null: entered
    };
    // Names match without case, and a missing password fails the same way as a wrong one. Lobby
    // can be entered without having been created here.
    const Case cases[] = {
        {"den", text("wrong"), "wrong password"},
        {"den", vc(), "wrong password"},
        {"nowhere", text(""), "there is no such room"},
        {"DEN", text("pw"), nullptr},
        {"Lobby", text(""), nullptr},
    };
    int serial = 10;
    for (const Case& c : cases) {
        // Pre-increment makes the first case serial 11, and each reply must echo its own request's
        // serial.
        vc request = req("room-enter", ++serial, "BBBBBBBBBB", {text(c.name)});
        if (!c.password.is_nil())
            request.append(c.password);
        service_.receive(2, request);
        std::vector<vc> replies = out_.take(2);
        ASSERT_FALSE(replies.empty()) << c.name;
        const vc& r = replies.front();
        EXPECT_EQ(r[0][1].to_int(), serial);
        if (c.reason) {
            EXPECT_TRUE(r[1].is_nil()) << c.name;
            EXPECT_EQ(r[2].peek_text(), c.reason);
        } else {
            EXPECT_EQ(r[1].peek_text(), "t") << c.name;
        }
    }
    // Only the creator deletes; every client then hears "s".
    out_.take(1);
    // Bob did not create the room, so his delete gets a nil result.
    service_.receive(2, req("room-delete", 30, "BBBBBBBBBB", {text("den")}));
    EXPECT_TRUE(out_.take(2).front()[1].is_nil());
    service_.receive(1, req("room-delete", 31, "AAAAAAAAAA", {text("den")}));
    std::vector<vc> to_alice = out_.take(1);
    EXPECT_EQ(to_alice.front()[1].peek_text(), "t");
    EXPECT_EQ(to_alice.back()[1][0][0].peek_text(), "s");
    // The deleted room is gone from the store as well.
    EXPECT_EQ(store_.load().size(), 0u);
}

TEST_F(ServiceTest, MalformedInputIsRefusedOrDroppedNeverFatal) {
    // Logins: not a vector, an id of the wrong size or kind.
    service_.connected(1, "10.0.0.9");
    service_.receive(1, text("hello"));
    // closed[] inserts an empty reason for an unknown client, so an empty string here means the
    // connection was not closed.
    EXPECT_FALSE(out_.closed[1].empty());
    vc short_id = record("eve", "short");
    service_.connected(2, "10.0.0.8");
    service_.receive(2, short_id);
    EXPECT_FALSE(out_.closed[2].empty());

    login(3, "alice", "AAAAAAAAAA");
    out_.take(3);
    // None of these has a readable header of a string name and an integer serial, so none gets any
    // reply.
    const vc junk[] = {
        vc(5),
        vc::make_vector(),
        vector_of({text("refresh")}),
        vector_of({vector_of({text("refresh"), text("1")})}),
        vector_of({vector_of({vc(1), vc(1)})}),
        text("!"),
    };
    for (const vc& j : junk)
        service_.receive(3, j);
    EXPECT_TRUE(out_.take(3).empty());
    // A readable header gets a failure reply whatever else is wrong.
    const vc answered[] = {
        req("room-create", 1, "BBBBBBBBBB", {text("x"), vc(), vc()}), // someone else's id
        req("room-create", 2, "AAAAAAAAAA", {vc(3), vc(), vc()}),     // name not a string
        req("room-create", 3, "AAAAAAAAAA", {text("a\nb"), vc(), vc()}),
        req("room-create", 4, "AAAAAAAAAA", {text("lobby"), vc(), vc()}),
        req("room-create", 5, "AAAAAAAAAA", {text("x"), vc(7), vc()}),
        req("room-enter", 6, "AAAAAAAAAA"),
        req("room-delete", 7, "AAAAAAAAAA", {vc::make_vector()}),
        req("no-such-thing", 8, "AAAAAAAAAA"),
    };
    for (const vc& a : answered)
        service_.receive(3, a);
    std::vector<vc> replies = out_.take(3);
    // Every readable header is answered once, in order, with a nil result and a text reason, even
    // one naming an unknown request or another user's uid.
    ASSERT_EQ(replies.size(), 8u);
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i][0][1].to_int(), static_cast<int>(i + 1));
        EXPECT_TRUE(replies[i][1].is_nil());
        EXPECT_EQ(replies[i][2].type(), VC_STRING);
    }
    // None of the create attempts left a room behind.
    EXPECT_EQ(service_.room_count(), 0u);
}

TEST_F(ServiceTest, LoginRateIsLimitedPerAddress) {
    for (int i = 1; i <= 4; ++i) {
        // Builds ten-character uids "UUUUUUUUU1" to "UUUUUUUUU4", so only the address repeats.
        std::string uid = std::string(9, 'U') + static_cast<char>('0' + i);
        login(i, "u", uid.c_str(), "10.0.0.5");
    }
    // count() is used so the check does not insert empty entries.
    EXPECT_TRUE(out_.closed.count(1) == 0 && out_.closed.count(3) == 0);
    EXPECT_EQ(out_.closed[4], "login rate");
    login(5, "u", "VVVVVVVVVV", "10.0.0.6"); // another address is not affected
    EXPECT_EQ(out_.closed.count(5), 0u);
    now_ += 60000; // one more token after a minute
    login(6, "u", "WWWWWWWWWW", "10.0.0.5");
    EXPECT_EQ(out_.closed.count(6), 0u);
    EXPECT_EQ(service_.online_count(), 5u);
}

TEST_F(ServiceTest, PasswordTriesAreLimited) {
    login(1, "alice", "AAAAAAAAAA");
    service_.receive(1, req("room-create", 1, "AAAAAAAAAA", {text("Den"), text("pw"), vc()}));
    out_.take(1);
    // Every wrong try uses up one of the minute's tries, even for the creator. The right password
    // is then refused, and is accepted once the clock moves a minute on.
    for (int i = 0; i < kPasswordTriesPerMinute; ++i)
        service_.receive(1, req("room-enter", 2, "AAAAAAAAAA", {text("Den"), text("bad")}));
    service_.receive(1, req("room-enter", 3, "AAAAAAAAAA", {text("Den"), text("pw")}));
    EXPECT_EQ(out_.take(1).back()[2].peek_text(), "too many password tries, wait a minute");
    now_ += 60000;
    service_.receive(1, req("room-enter", 4, "AAAAAAAAAA", {text("Den"), text("pw")}));
    EXPECT_EQ(out_.take(1).front()[1].peek_text(), "t");
}

TEST(ServiceConfigTest, NewRoomPasswordsTakeTheConfiguredCostOldRoomsKeepTheirs) {
    MemoryRoomStore store;
    // A room stored before the service starts, with a digest made at five iterations.
    ASSERT_TRUE(store.add({"Old", "BBBBBBBBBB", make_password_digest("old pw", 5)}));
    FakeOutbox out;
    ServiceConfig config;
    config.password_iterations = 3;
    DirectoryService service(
        store, out, config, [](const std::string&) {}, [] { return uint64_t{1000}; });
    service.connected(1, "10.0.0.1");
    service.receive(1, record("alice", "AAAAAAAAAA"));
    service.receive(1, req("room-create", 1, "AAAAAAAAAA", {text("Den"), text("pw"), vc()}));
    service.receive(1, req("room-create", 2, "AAAAAAAAAA", {text("Open"), vc(), vc()}));
    std::map<std::string, PasswordDigest> kept;
    for (const StoredRoom& r : store.load())
        kept[r.name] = r.password;
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept["Den"].iterations, 3u);
    // The stored salt and count reproduce the digest from the password itself.
    EXPECT_EQ(kept["Den"].digest, pbkdf2_sha256("pw", kept["Den"].salt, 3));
    // A room made with a nil password keeps a zero iteration count.
    EXPECT_EQ(kept["Open"].iterations, 0u);
    EXPECT_EQ(kept["Old"].iterations, 5u);
    // Both counts open their rooms.
    out.take(1);
    service.receive(1, req("room-enter", 3, "AAAAAAAAAA", {text("old"), text("old pw")}));
    service.receive(1, req("room-enter", 4, "AAAAAAAAAA", {text("den"), text("pw")}));
    std::vector<vc> replies = out.take(1);
    // Other messages can sit among the replies, so the den reply is found by its serial rather
    // than its position.
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0][1].peek_text(), "t");
    EXPECT_EQ(replies[0][0][1].to_int(), 3);
    int entered_den = 0;
    for (const vc& r : replies)
        entered_den += r[0].type() == VC_VECTOR && r[0][1].to_int() == 4 && !r[1].is_nil();
    EXPECT_EQ(entered_den, 1);
}

} // namespace
} // namespace kavox::dirserver
