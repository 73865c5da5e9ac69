#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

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
            KAVOX_SERVER_PATH, std::vector<std::string>{"--listen", ip + ":0", "--db",
                                                        (dir_ / "rooms.sqlite").string()});
        auto line = server_->wait_for("listening ", kWait);
        ASSERT_TRUE(line);
        ASSERT_NE(line->find("presence " + ip + ":10096"), std::string::npos) << *line;
        presence_ = ip + ":10096";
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

} // namespace
