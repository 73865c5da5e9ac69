/*
 * Tests Presence, the client that logs in to a presence server, keeps maps of online users and
 * their version tags, and sends timed records. The fixture gives Presence a fake pal list, a fixed
 * own id and an outlet that keeps the command name of each outgoing record. It also sets hooks
 * that log pal online and offline events, and runs everything on a manual clock. log_in plays the
 * "online"/"login" exchange and then clears the sent list, the events and the changed flag, so
 * each check sees only what comes after. The last test uses real UDP sockets to check which
 * datagrams poll reads.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "core/clock.h"
#include "net/net_layer.h"
#include "presence/presence.h"
#include "tests/support/loopback_address.h"
#include "values/serialize.h"
#include "values/vector_of.h"

using namespace kavox;

namespace {

std::string uid(char c) {
    return std::string(10, c);
}

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// An online item is [uid, address, tag], all as text.
vc item(char c, const std::string& address, const std::string& tag) {
    return vector_of({text(uid(c)), text(address), text(tag)});
}

// list gives the watched pals, ignored pals become nil slots in the watch list, and known users
// count as having user information, which "on" needs before it adds a user.
struct FakePals : PalSource {
    std::vector<std::string> list;
    std::set<std::string> ignored;
    std::set<std::string> known;
    std::vector<std::string> pals() override { return list; }
    bool is_ignored(const std::string& u) override { return ignored.count(u) != 0; }
    bool has_user_info(const std::string& u) override { return known.count(u) != 0; }
};

// Presence on the fake clock, with every record it sends kept in `sent`.
class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        p.set_pal_source(&pals);
        p.set_user_id_source([] { return text("me........"); });
        p.set_outlet([this](const vc& record) { sent.push_back(command_of(record)); });
        // start gets an empty server address and port -1 here, unlike the socket test below, which
        // passes a real server and port.
        p.start("", -1);
        p.hooks().pal_online = [this](const std::string& u, const std::string&) {
            events.push_back("on " + u.substr(0, 1));
        };
        p.hooks().pal_offline = [this](const std::string& u) {
            events.push_back("off " + u.substr(0, 1));
        };
    }
    void TearDown() override { p.stop(); }

    static std::string command_of(const vc& record) {
        // The command is the first element of the record's first element, e.g. "online" in the
        // outgoing record [["online", uid, watch, "vis"], nil, ["kavox48"]].
        return std::string(*checked_bytes(record[0][0]));
    }
    // The client sends "online" and the server answers "login" with `online_now`.
    void log_in(std::vector<vc> online_now, vc interval = vc()) {
        // This poll sends "online" before the "login" answer is handled.
        p.poll();
        vc data = vc::make_vector();
        for (const vc& i : online_now)
            data.append(i);
        p.handle(vector_of({text("login"), data, interval}));
        // The changed flag is read and cleared here, so each test's own check starts from false.
        p.take_lists_changed();
        sent.clear();
        events.clear();
    }

    ManualClock clock{1000};
    ScopedClock scoped{clock};
    FakePals pals;
    Presence p;
    std::vector<std::string> sent;
    std::vector<std::string> events;
};

TEST_F(PresenceTest, RecordsChangeTheMapsAsTheServerSays) {
    struct Case {
        const char* what;
        vc record;
        std::map<std::string, std::string> online;
        std::map<std::string, std::string> versions; // tag text, "" for nil
        bool changed;
        std::vector<std::string> events;
    };
    // Before each case: pals a, b, c watched; the server said a and b are online (tags
    // "1"), and x was seen by another writer.
    const Case cases[] = {
        {"login omits b: b goes, x (not watched) stays",
         vector_of({text("login"), vector_of({item('a', "10.0.0.9:1", "2")})}),
         {{uid('a'), "10.0.0.1:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "2"}},
         true,
         {"off b"}},
        {"on for a known user adds it; a listed one keeps its address, new tag",
         vector_of(
             {text("on"), vector_of({item('c', "10.0.0.3:1", "3"), item('a', "10.0.0.9:9", "4")})}),
         {{uid('a'), "10.0.0.1:1"},
          {uid('b'), "10.0.0.2:1"},
          {uid('c'), "10.0.0.3:1"},
          {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "4"}, {uid('b'), "1"}, {uid('c'), "3"}},
         true,
         {"on c"}},
        {"on for a user without information changes only the version",
         vector_of({text("on"), vector_of({item('d', "10.0.0.4:1", "5")})}),
         {{uid('a'), "10.0.0.1:1"}, {uid('b'), "10.0.0.2:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}, {uid('d'), "5"}},
         false,
         {}},
        {"off for a known user: gone, its version kept",
         vector_of({text("off"), text(uid('b'))}),
         {{uid('a'), "10.0.0.1:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}},
         true,
         {"off b"}},
        {"off for an unknown user changes nothing",
         vector_of({text("off"), text(uid('q'))}),
         {{uid('a'), "10.0.0.1:1"}, {uid('b'), "10.0.0.2:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}},
         false,
         {}},
        {"malformed items are skipped one by one; commands are exact",
         vector_of({text("on"), vector_of({text("junk"), vector_of({text("short"), text("a")}),
                                           item('c', "10.0.0.3:1", "3")})}),
         {{uid('a'), "10.0.0.1:1"},
          {uid('b'), "10.0.0.2:1"},
          {uid('c'), "10.0.0.3:1"},
          {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}, {uid('c'), "3"}},
         true,
         {"on c"}},
        {"unknown command",
         vector_of({text("Off"), text(uid('a'))}),
         {{uid('a'), "10.0.0.1:1"}, {uid('b'), "10.0.0.2:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}},
         false,
         {}},
        {"not a vector",
         text("login"),
         {{uid('a'), "10.0.0.1:1"}, {uid('b'), "10.0.0.2:1"}, {uid('x'), "10.0.0.7:1"}},
         {{uid('a'), "1"}, {uid('b'), "1"}},
         false,
         {}},
    };
    // Each case restarts Presence, so maps left by the previous case are gone before the same
    // starting state is rebuilt.
    for (const Case& c : cases) {
        p.stop();
        p.start("", -1);
        pals.list = {uid('a'), uid('b'), uid('c')};
        pals.known = {uid('a'), uid('b'), uid('c')};
        // x is added before login. The first case shows a login list leaves x in place, since x is
        // not a watched pal.
        p.note_online(uid('x'), "10.0.0.7:1");
        log_in({item('a', "10.0.0.1:1", "1"), item('b', "10.0.0.2:1", "1")});
        p.handle(c.record);
        std::map<std::string, std::string> versions;
        for (const auto& [u, tag] : p.versions())
            versions[u] = std::string(checked_bytes(tag).value_or(""));
        EXPECT_EQ(p.online(), c.online) << c.what;
        EXPECT_EQ(versions, c.versions) << c.what;
        // take_lists_changed also resets the flag, so the next case starts clean after its own
        // restart.
        EXPECT_EQ(p.take_lists_changed(), c.changed) << c.what;
        EXPECT_EQ(events, c.events) << c.what;
    }
}

// A message's verified sender or a call's peer adds a user only when absent; the directory
// list moves an online user to its address and adds nobody.
TEST_F(PresenceTest, OtherWritersAddOnlyAbsentUsersAndTheDirectoryMovesAddresses) {
    p.stop();
    p.start("", -1);
    p.note_online(uid('x'), "10.0.0.7:1");
    // The first note_online adds x and sets the flag. The second, with another address, finds x
    // present and leaves the flag unset.
    EXPECT_TRUE(p.take_lists_changed());
    p.note_online(uid('x'), "10.0.0.8:1");
    EXPECT_FALSE(p.take_lists_changed());
    // The directory moves x to an address with no port and ignores y, who is not online, and it
    // sets no flag.
    p.note_directory_address(uid('x'), "10.0.0.9");
    p.note_directory_address(uid('y'), "10.0.0.5");
    EXPECT_EQ(p.online(), (std::map<std::string, std::string>{{uid('x'), "10.0.0.9"}}));
    EXPECT_FALSE(p.take_lists_changed());
}

TEST_F(PresenceTest, OnlineRepeatsUntilLoginThenPingsAtTheServersClampedPeriod) {
    p.poll();
    EXPECT_EQ(sent, std::vector<std::string>{"online"});
    // One millisecond short of kLoginRetryMs sends nothing. The extra millisecond reaches the
    // retry period and a second "online" goes out.
    clock.advance(Presence::kLoginRetryMs - 1);
    p.poll();
    EXPECT_EQ(sent.size(), 1u);
    clock.advance(1);
    p.poll();
    EXPECT_EQ(sent, (std::vector<std::string>{"online", "online"}));

    struct Step {
        vc interval;
        uint32_t period;
    };
    // Below 10 s and above an hour are clamped; no integer leaves the period as it was.
    const Step steps[] = {{vc(), Presence::kDefaultPingMs},
                          {vc(2), 10000},
                          {vc(45), 45000},
                          {text("60"), 45000},
                          {vc(-5), 10000},
                          {vc(7200), 3600000}};
    for (const Step& s : steps) {
        // The steps trace like this: nil gives kDefaultPingMs, 2 is raised to 10000, 45 becomes
        // 45000, and the text "60" is not an integer so 45000 stays. Then -5 is raised to 10000
        // and 7200 is capped at 3600000.
        log_in({}, s.interval);
        EXPECT_TRUE(p.logged_in());
        // A successful login stops the "online" retry timer.
        EXPECT_FALSE(p.login_timer_running());
        EXPECT_EQ(p.ping_period(), s.period);
    }
    sent.clear();
    // The last step left a 3600000 ms period, so the ping is due exactly that long after the
    // login; one millisecond earlier nothing is sent.
    clock.advance(3600000 - 1);
    p.poll();
    EXPECT_TRUE(sent.empty());
    clock.advance(1);
    p.poll();
    EXPECT_EQ(sent, std::vector<std::string>{"ping"});

    // "relog": the next poll logs in again at once, with no ping while logged out.
    sent.clear();
    // After relog, logged_in is false, so the next poll sends "online" rather than a ping.
    p.handle(vector_of({text("relog")}));
    EXPECT_FALSE(p.logged_in());
    p.poll();
    EXPECT_EQ(sent, std::vector<std::string>{"online"});
}

TEST_F(PresenceTest, WatchListLeavesIgnoredPalsNilAndStopsAtAHundred) {
    for (int i = 0; i < 150; ++i) {
        std::string u = "pal" + std::to_string(1000000 + i);
        pals.list.push_back(u);
        if (i < 10)
            pals.ignored.insert(u);
    }
    vc watch = p.build_watch_list();
    // 150 pals give 110 entries: the ten ignored pals stay as nil slots and the list stops once
    // 100 pals are in, at index 109.
    ASSERT_EQ(watch.num_elems(), 110);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(watch[i].is_nil()) << i;
    EXPECT_EQ(*checked_bytes(watch[10]), pals.list[10]);
    EXPECT_EQ(*checked_bytes(watch[109]), pals.list[109]);

    // The record as it goes out: [["online", uid, watch, "vis"], nil, ["kavox48"]].
    std::vector<vc> records;
    p.set_outlet([&](const vc& r) { records.push_back(r); });
    // Being invisible makes the last element of the online record "invis", as the expected record
    // shows.
    p.set_invisible(true);
    p.poll();
    ASSERT_EQ(records.size(), 1u);
    // Comparing serialized bytes checks the whole nested layout, nil slots and order included.
    EXPECT_EQ(serialize_to_bytes(records[0]),
              serialize_to_bytes(
                  vector_of({vector_of({text("online"), text("me........"), watch, text("invis")}),
                             vc(), vector_of({text("kavox48")})})));
}

// Real sockets: the client takes records from the server's address only, and no more than
// its share per poll.
TEST(PresenceSockets, OnlyTheServersDatagramsAreReadAndABoundedNumberPerPoll) {
    NetOptions options;
    // The client and the fake server are bound to different loopback addresses from
    // own_loopback_address.
    options.bind_address = testing_support::own_loopback_address(41);
    options.call_port = 0;
    options.quick_message_port = 0;
    net_layer().start(nullptr, options);
    const std::string server_ip = testing_support::own_loopback_address(42);
    // udp_from binds a datagram socket to the given host with port left at zero, so the system
    // picks one, and reads that port back with getsockname.
    auto udp_from = [](const std::string& ip) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return std::pair{fd, static_cast<int>(ntohs(a.sin_port))};
    };
    auto [server_fd, server_port] = udp_from(server_ip);
    // The stranger shares the server's address but has its own port, so only the port marks it as
    // foreign.
    auto [stranger_fd, stranger_port] = udp_from(server_ip);
    (void)stranger_port;

    Presence p;
    FakePals pals;
    pals.known = {uid('a'), uid('b')};
    p.set_pal_source(&pals);
    const int receive_port = 46782;
    ASSERT_TRUE(p.start(server_ip + ":" + std::to_string(server_port), receive_port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receive_port);
    ::inet_pton(AF_INET, options.bind_address.c_str(), &to.sin_addr);
    auto send_from = [&](int fd, const vc& record) {
        std::string bytes = serialize_to_bytes(record);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // Same host, other port: a stranger.
    send_from(stranger_fd, vector_of({text("on"), vector_of({item('a', "1.2.3.4:5", "t")})}));
    send_from(server_fd, vector_of({text("on"), vector_of({item('b', "1.2.3.5:5", "t")})}));
    // These kMaxDatagramsPerPoll + 5 datagrams, plus the two above, are more than one poll will
    // read.
    for (int i = 0; i < Presence::kMaxDatagramsPerPoll + 5; ++i)
        send_from(server_fd, vector_of({text("off"), text(uid('z'))}));
    // Loopback delivers a datagram into the receiver's queue before sendto returns.
    EXPECT_TRUE(p.poll());
    EXPECT_EQ(p.online().count(uid('a')), 0u);
    EXPECT_EQ(p.online().count(uid('b')), 1u);
    // The stranger's datagram is counted as foreign and its "on" for a is not applied, while the
    // server's "on" for b is.
    EXPECT_EQ(p.foreign_datagrams(), 1);
    // The rest waits for the next poll.
    EXPECT_TRUE(p.poll());
    // The second poll takes what the first left, so the third finds nothing and returns false.
    EXPECT_FALSE(p.poll());
    p.stop();
    ::close(server_fd);
    ::close(stranger_fd);
    net_layer().shutdown();
}

} // namespace
