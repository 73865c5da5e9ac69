/*
 * Runs kavox-server on a loopback address with a SQLite room database, plus two headless clients
 * that talk to it over stdin/stdout lines. The fixture starts the server, then starts clients "a"
 * and "b" as alice and bob without logging them in. Tests drive the clients with text commands and
 * match JSON-ish event lines. Servers are restarted through start_server/stop_server, which
 * rewrite server_address_ and server_. A restart can reuse the old address or load a serialized
 * fixture of entries, rooms and post-login faults.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"
#include "values/serialize.h"
#include "values/vector_of.h"

using kavox::testing_support::ChildProcess;
using kavox::testing_support::own_loopback_address;
using namespace std::chrono_literals;

namespace {

// Logins under the sanitizers on a busy machine have taken over 15 s.
constexpr auto kWait = 30s;

// False on a missing line, so a timed-out wait never matches.
bool has(const std::optional<std::string>& line, const std::string& part) {
    return line && line->find(part) != std::string::npos;
}

// kavox-server on its own loopback address and two headless clients logged in to it.
class DirectoryE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        // Port 0 lets the server pick a free port, which start_server reads back from its
        // "listening" line.
        start_server(own_loopback_address(20) + ":0");
        a_host_ = own_loopback_address(21);
        b_host_ = own_loopback_address(22);
        a_ = start_client("a", a_host_, "alice");
        b_ = start_client("b", b_host_, "bob");
    }
    void TearDown() override {
        // Clients already reset to null are skipped. Each live client must quit with status 0
        // before the server is stopped.
        for (ChildProcess* c : {a_.get(), b_.get()}) {
            if (!c)
                continue;
            c->write_line("quit");
            EXPECT_EQ(c->wait_exit(kWait), 0);
        }
        stop_server();
    }
    void start_server(const std::string& listen, const std::string& fixture = "") {
        std::vector<std::string> args{"--listen", listen, "--db", (dir_ / "rooms.sqlite").string()};
        if (!fixture.empty()) {
            args.push_back("--fixture");
            args.push_back(fixture);
        }
        server_ = std::make_unique<ChildProcess>(KAVOX_SERVER_PATH, args);
        auto line = server_->wait_for("listening ", kWait);
        ASSERT_TRUE(line);
        size_t at = line->find("listening ") + 10;
        server_address_ = line->substr(at, line->find(' ', at) - at);
    }
    void stop_server() {
        if (!server_)
            return;
        server_->send_signal(SIGTERM);
        // The "stopping" line must appear before the exit is awaited, so a server killed without
        // its shutdown path fails here.
        EXPECT_TRUE(server_->wait_for("stopping", kWait));
        EXPECT_EQ(server_->wait_exit(kWait), 0);
        server_.reset();
    }
    std::unique_ptr<ChildProcess> start_client(const char* name, const std::string& host,
                                               const char* user) {
        auto c = std::make_unique<ChildProcess>(
            KAVOX_CLI_PATH,
            std::vector<std::string>{"--workdir", (dir_ / name).string(), "--bind", host});
        EXPECT_TRUE(c->wait_for("\"started\"", kWait));
        // The username is set before any login, so the directory lists the client under that name.
        c->write_line(std::string("set user username ") + user);
        EXPECT_TRUE(c->wait_for("\"setting\"", kWait));
        return c;
    }
    static void set(ChildProcess& c, const std::string& what) {
        c.write_line("set " + what);
        // ASSERT only returns from this helper; the calling test continues after a failure.
        ASSERT_TRUE(c.wait_for("\"setting\"", kWait)) << what;
    }
    void login(ChildProcess& c) {
        c.write_line("login " + server_address_);
        ASSERT_TRUE(c.wait_for("\"logged_in\"", kWait));
        // A login counts as done only after the directory event, so later commands see the user
        // list.
        ASSERT_TRUE(c.wait_for("\"directory\"", kWait));
    }
    // Calls bob by name and answers the reason the call ended, or "connected".
    std::string call_bob() {
        a_->write_line("call-user bob");
        for (;;) {
            auto line = a_->read_line(kWait);
            if (!line)
                return "no answer";
            if (line->find("\"event\":\"connected\"") != std::string::npos)
                return "connected";
            if (line->find("\"event\":\"closed\"") != std::string::npos)
                return *line;
        }
    }

    std::filesystem::path dir_;
    std::string server_address_, a_host_, b_host_;
    std::unique_ptr<ChildProcess> server_, a_, b_;
};

TEST_F(DirectoryE2e, ClientsSeeEachOtherUseRoomsAndCallByName) {
    login(*a_);
    login(*b_);
    auto joined = a_->wait_for("\"user_joined\"", kWait);
    ASSERT_TRUE(has(joined, "\"name\":\"bob\""));
    // Clients are listed at their bound host on port 2000.
    EXPECT_TRUE(has(joined, "\"address\":\"" + b_host_ + ":2000\""));
    b_->write_line("users");
    auto users_end = b_->wait_for("\"users_end\"", kWait);
    EXPECT_TRUE(has(users_end, "\"count\":2"));

    a_->write_line("create Den s3cret");
    ASSERT_TRUE(a_->wait_for("\"room_created\"", kWait));
    ASSERT_TRUE(has(b_->wait_for("\"room_changed\"", kWait), "\"name\":\"Den\""));
    b_->write_line("enter Den wrong");
    EXPECT_TRUE(b_->wait_for("Can't enter room now because wrong password.", kWait));
    b_->write_line("enter Den s3cret");
    ASSERT_TRUE(b_->wait_for("\"room_entered\"", kWait));
    // Alice sees the room's member count change once bob is inside.
    ASSERT_TRUE(a_->wait_for("\"members\":1", kWait));

    // The callee's acceptance sees the room it entered through the directory.
    set(*b_, "\"call accept\" auto_accept 1");
    // With bob in Den and alice in none, even auto-accept declines the call.
    EXPECT_TRUE(has(call_bob(), "called declined, user is in another room."));
    // The lowercase name enters Den, the room created above.
    a_->write_line("enter den s3cret");
    ASSERT_TRUE(a_->wait_for("\"room_entered\"", kWait));
    // A rating the callee refuses.
    set(*b_, "ratings rating 1");
    // With rating 1 set, bob refuses the call as busy; resetting the rating to 0 lets the next
    // call connect.
    EXPECT_TRUE(has(call_bob(), "\"reason\":\"busy\""));
    set(*b_, "ratings rating 0");
    EXPECT_EQ(call_bob(), "connected");
    a_->write_line("hangup");
    ASSERT_TRUE(a_->wait_for("\"closed\"", kWait));

    b_->write_line("logout");
    ASSERT_TRUE(b_->wait_for("\"directory_closed\"", kWait));
    ASSERT_TRUE(has(a_->wait_for("\"user_left\"", kWait), "\"name\":\"bob\""));

    // A restart keeps the room and its password.
    std::string address = server_address_;
    // Stopping the server closes alice's directory link, and passing the old address back keeps
    // server_address_ the same for the next logins.
    stop_server();
    ASSERT_TRUE(a_->wait_for("\"directory_closed\"", kWait));
    start_server(address);
    login(*a_);
    a_->write_line("rooms");
    auto room = a_->wait_for("\"event\":\"room\"", kWait);
    EXPECT_TRUE(has(room, "\"name\":\"Den\"") && has(room, "\"password\":true"));
    login(*b_);
    b_->write_line("enter Den wrong");
    EXPECT_TRUE(b_->wait_for("Can't enter room now because wrong password.", kWait));
    // Only its creator deletes a room.
    b_->write_line("delete Den");
    EXPECT_TRUE(b_->wait_for("Can't delete room now because only the room's creator may delete it.",
                             kWait));
    // Deletion also matches the room name without regard to case, and the other client is told of
    // the removal.
    a_->write_line("delete den");
    EXPECT_TRUE(a_->wait_for("\"room_deleted\"", kWait));
    EXPECT_TRUE(has(b_->wait_for("\"room_removed\"", kWait), "\"name\":\"Den\""));
}

// Each command fails with its own message, and the client stays up for the next one.
TEST_F(DirectoryE2e, CommandsWithoutALoginFailInOrder) {
    a_->write_line("enter Den");
    EXPECT_TRUE(a_->wait_for("Can't enter room now because not connected to directory.", kWait));
    a_->write_line("call-user bob");
    EXPECT_TRUE(a_->wait_for("no user bob in the directory", kWait));
    a_->write_line("login 127.0.0.1:notaport");
    EXPECT_TRUE(a_->wait_for("bad address", kWait));
}

using kavox::vc;
using kavox::vc_t;
using kavox::vector_of;

vc text(std::string_view s) {
    return vc(s);
}

// A server whose fixture lists a user of an older client and follows every login reply
// with faults: the client keeps them out of its list and goes on.
TEST_F(DirectoryE2e, FixtureEntriesAndInjectedFaults) {
    // The default server from SetUp is stopped so one with a fixture can take over the database.
    stop_server();
    vc old_info = vector_of({text("oldhost"), text("grandpa"), text(""), vc::make_vector(),
                             text("OOOOOOOOOO"), vc(), vc_t(), vc(), vc(), vc(), text(""), vc_t()});
    // A directory entry is a four-element vector: address, info vector, and two null values.
    vc old_user = vector_of({text("10.9.9.9:2000"), old_info, vc(), vc()});
    vc header = vector_of({text("get-server-list"), vc(1)});
    vc faults = vector_of({
        vc(7),     // not a vector
        text("c"), // a message query
        vector_of({vector_of({text("dd"), vc(0)}),
                   vector_of({text("junk"), vector_of({text("a"), vc(3)})})}),
        vector_of({vector_of({text("dd"), vc(0)}),
                   vector_of({vector_of({text("d"), text("NNNNNNNNNN")})})}),
        vector_of({vector_of({text("dir"), vc(0)}), text("not entries")}),
        vector_of({header, vc::make_vector()}), // a reply, then its twin
        vector_of({header, vc::make_vector()}),
        vector_of(
            {vector_of({text("refresh"), vc(0)}), vector_of({text("c"), text("\x78\x9cgarbage")})}),
    });
    vc fixture = vc::make_map();
    fixture.add_kv(text("entries"), vector_of({old_user}));
    fixture.add_kv(text("rooms"), vector_of({text("Hall")}));
    fixture.add_kv(text("after_login"), faults);
    std::string path = (dir_ / "fixture.vc").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << kavox::serialize_to_bytes(fixture);
    }
    // The same loopback host with port 0 gives a new port, and login uses the address read back.
    start_server(own_loopback_address(20) + ":0", path);
    login(*a_);
    a_->write_line("users");
    auto grandpa = a_->wait_for("\"name\":\"grandpa\"", kWait);
    EXPECT_TRUE(has(grandpa, "\"old_client\":true"));
    // Bob never logs in here, so the count of 2 is alice plus the fixture's grandpa. This shows
    // none of the injected faults added or dropped entries.
    EXPECT_TRUE(has(a_->wait_for("\"users_end\"", kWait), "\"count\":2"));
    a_->write_line("rooms");
    EXPECT_TRUE(has(a_->wait_for("\"event\":\"room\"", kWait), "\"name\":\"Hall\""));
    // Hall is entered without a password, and the client still answers after the faults that
    // followed the login.
    a_->write_line("enter Hall");
    EXPECT_TRUE(a_->wait_for("\"room_entered\"", kWait));
}

} // namespace
