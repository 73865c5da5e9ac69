#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/cli_events.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using kavox::testing_support::own_loopback_address;
using kavox::testing_support::wait_event;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 15s;

// kavox-server on its own loopback address (presence on port 10096 of it) and clients on
// theirs, each receiving presence records on port 6782 of its own address.
class PresenceE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        const std::string ip = own_loopback_address(50);
        server_ = std::make_unique<ChildProcess>(
            KAVOX_SERVER_PATH, std::vector<std::string>{
                                   "--listen", ip + ":0", "--db", (dir_ / "rooms.sqlite").string(),
                                   "--motd", "Welcome, be kind", "--name", "Test Directory"});
        auto line = server_->wait_for("listening ", kWait);
        ASSERT_TRUE(line);
        ASSERT_NE(line->find("presence " + ip + ":10096"), std::string::npos) << *line;
        presence_ = ip + ":10096";
        size_t at = line->find("listening ") + 10;
        directory_ = line->substr(at, line->find(' ', at) - at);
    }
    void TearDown() override {
        server_->send_signal(SIGTERM);
        EXPECT_EQ(server_->wait_exit(kWait), 0);
    }
    std::unique_ptr<ChildProcess> start(const char* name, int variant) {
        auto c = std::make_unique<ChildProcess>(
            KAVOX_CLI_PATH, std::vector<std::string>{"--workdir", (dir_ / name).string(), "--bind",
                                                     own_loopback_address(variant)});
        EXPECT_TRUE(c->wait_for("\"started\"", kWait));
        return c;
    }
    static void quit(std::unique_ptr<ChildProcess>& c) {
        c->write_line("quit");
        EXPECT_EQ(c->wait_exit(kWait), 0);
        c.reset();
    }
    // A first start: the identity is made, the presence server set, `pal` added.
    std::string first_start(const char* name, int variant) {
        auto c = start(name, variant);
        // The first idle tick makes the identity.
        std::string id;
        for (int attempt = 0; attempt < 50 && id.empty(); ++attempt) {
            if (attempt > 0)
                c->read_line(100ms);
            c->write_line("whoami");
            auto who = wait_event(
                *c, "whoami", [](auto&) { return true; }, kWait);
            id = who.is_null() ? "" : who.value("user_id", "");
        }
        c->write_line("set network \"presence server\" " + presence_);
        EXPECT_TRUE(c->wait_for("\"setting\"", kWait));
        quit(c);
        return id;
    }
    static void add_pal(ChildProcess& c, const std::string& uid) {
        c.write_line("pal-add " + uid);
        EXPECT_TRUE(c.wait_for("\"pal_added\"", kWait)) << uid;
    }
    static bool heard(ChildProcess& c, const char* event, const std::string& uid) {
        return !wait_event(
                    c, event, [&](auto& e) { return e.value("user_id", "") == uid; }, kWait)
                    .is_null();
    }

    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> server_;
    std::string presence_;
    std::string directory_;
};

TEST_F(PresenceE2e, PalsSeeEachOtherComeOnlineAndGoOffline) {
    const std::string alice = first_start("a", 51);
    const std::string bob = first_start("b", 52);
    ASSERT_EQ(alice.size(), 20u);
    ASSERT_EQ(bob.size(), 20u);

    auto a = start("a", 51);
    add_pal(*a, bob);
    auto b = start("b", 52);
    add_pal(*b, alice);
    // Bob's log-in lists alice; alice hears bob come.
    EXPECT_TRUE(heard(*b, "pal_online", alice));
    EXPECT_TRUE(heard(*a, "pal_online", bob));
    b->write_line("pals");
    auto pal = wait_event(
        *b, "pal", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(pal.is_null());
    EXPECT_EQ(pal.value("user_id", ""), alice);
    EXPECT_TRUE(pal.value("online", false));
    EXPECT_EQ(pal.value("address", "").rfind(own_loopback_address(51) + ":", 0), 0u);

    quit(b);
    EXPECT_TRUE(heard(*a, "pal_offline", bob));
    b = start("b", 52);
    EXPECT_TRUE(heard(*a, "pal_online", bob));
    quit(b);
    EXPECT_TRUE(heard(*a, "pal_offline", bob));
    quit(a);
}

TEST_F(PresenceE2e, TheMessageOfTheDayShowsOnceAndTheServersListServesTheNextStart) {
    auto c = start("c", 53);
    c->write_line("servers");
    auto end = wait_event(
        *c, "servers_end", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("count", 0), 6); // the built-in list on a first start
    EXPECT_EQ(end.value("selected", ""), "127.0.0.1:9113");

    c->write_line("login " + directory_);
    auto motd = wait_event(
        *c, "motd", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(motd.is_null());
    EXPECT_EQ(motd.value("text", ""), "Welcome, be kind");
    EXPECT_FALSE(motd.value("update", true));
    // A second login in the same run shows no second message.
    c->write_line("logout");
    c->write_line("login " + directory_);
    EXPECT_TRUE(c->wait_for("\"logged_in\"", kWait));
    c->write_line("whoami"); // answered after the login's list was read
    int second = 0;
    for (auto line = c->read_line(kWait); line && line->find("\"whoami\"") == std::string::npos;
         line = c->read_line(kWait))
        second += line->find("\"motd\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(second, 0);
    c->write_line("motd"); // asked for, it is told again
    auto asked = wait_event(
        *c, "motd", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked.value("text", ""), "Welcome, be kind");
    // The server list answers its own request after the login and is kept for the next start
    // (over the built-in list the start wrote); on a loaded machine it can come after
    // everything above.
    auto kept = [&] {
        std::ifstream in(dir_ / "c" / "servers", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.find("Test Directory") != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!kept() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quit(c);

    // The list the server sent is the list of the next start, and its server is selected.
    c = start("c", 53);
    c->write_line("servers");
    auto server = wait_event(
        *c, "server", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(server.is_null());
    EXPECT_EQ(server.value("name", ""), "Test Directory");
    EXPECT_EQ(server.value("address", ""), directory_);
    end = wait_event(
        *c, "servers_end", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("count", 0), 1);
    EXPECT_EQ(end.value("selected", ""), directory_);
    c->write_line("use-server 1");
    auto error = wait_event(
        *c, "error", [](auto&) { return true; }, kWait);
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(error.value("text", ""), "no server 1 in the list");
    quit(c);
}

} // namespace
