/*
 * Runs the CLI as a child process in the working folder "kavox" under the test's current
 * directory, bound to its own loopback address, and checks how it starts and stops. Runs in one
 * test share that folder, so each run's crash_state line reports how the previous run ended.
 * Orderly stops give state 0. A killed run gives 1 once. A run whose folder holds "tqcore" gives 2
 * along with that file's message. Other tests cover the lock that keeps a second instance out and
 * the admin switch on the command line.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

// Each client gets its own working directory under the test's temporary directory.
std::string workdir() {
    return (std::filesystem::current_path() / "kavox").string();
}

std::unique_ptr<ChildProcess> start_client(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--workdir", workdir(), "--bind",
                                     kavox::testing_support::own_loopback_address()};
    // Extra arguments go after --bind, so the cases in AdminSwitchNeedsExactlyTheCode control only
    // what follows the fixed options.
    args.insert(args.end(), extra.begin(), extra.end());
    auto client = std::make_unique<ChildProcess>(KAVOX_CLI_PATH, args);
    EXPECT_TRUE(client->started());
    return client;
}

// Starts a client, answers its crash_state line and stops it in order.
std::string crash_state_of_next_run() {
    auto client = start_client();
    // If no crash_state line comes, an empty string is returned and the callers' find checks fail.
    auto line = client->wait_for("\"crash_state\"", kWait);
    client->write_line("quit");
    EXPECT_TRUE(client->wait_for("\"stopped\"", kWait));
    EXPECT_EQ(client->wait_exit(kWait), 0);
    return line.value_or("");
}

} // namespace

TEST(KavoxCliLifecycle, StartsAndStopsInOrderOnQuitEndOfInputAndSignals) {
    struct Case {
        const char* how;
        // A plain function pointer is enough because none of the stop lambdas captures anything.
        void (*stop)(ChildProcess&);
    };
    const Case cases[] = {
        {"quit", [](ChildProcess& c) { c.write_line("quit"); }},
        {"end of input", [](ChildProcess& c) { c.close_input(); }},
        {"SIGTERM", [](ChildProcess& c) { c.send_signal(SIGTERM); }},
        {"SIGINT", [](ChildProcess& c) { c.send_signal(SIGINT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto client = start_client();
        ASSERT_TRUE(client->wait_for("\"started\"", kWait));
        c.stop(*client);
        EXPECT_TRUE(client->wait_for("\"stopped\"", kWait));
        EXPECT_EQ(client->wait_exit(kWait), 0);
        // A new client in the same folder must see the stop just made as orderly (state 0).
        EXPECT_NE(crash_state_of_next_run().find("\"state\":0"), std::string::npos);
    }
}

TEST(KavoxCliLifecycle, SecondInstanceInSameWorkdirExitsWithMinusOne) {
    auto first = start_client();
    ASSERT_TRUE(first->wait_for("\"started\"", kWait));

    auto second = start_client();
    // An exit code of -1 shows as 255 in the 8-bit exit status.
    EXPECT_EQ(second->wait_exit(kWait), 255);

    // The first instance is untouched and still answers.
    first->write_line("no-such-command");
    // An unknown command still gets an answer, which shows the first instance is alive and reading
    // input.
    EXPECT_TRUE(first->wait_for("unknown command", kWait));
    first->write_line("quit");
    EXPECT_EQ(first->wait_exit(kWait), 0);
}

TEST(KavoxCliLifecycle, KilledRunIsReportedAsCrashOnce) {
    auto client = start_client();
    ASSERT_TRUE(client->wait_for("\"started\"", kWait));
    client->send_signal(SIGKILL);
    // The exit code is ignored because SIGKILL ends the process without an orderly exit.
    client->wait_exit(kWait);

    EXPECT_NE(crash_state_of_next_run().find("\"state\":1"), std::string::npos);
    // The second run afterwards reports 0, so the crash is reported only once.
    EXPECT_NE(crash_state_of_next_run().find("\"state\":0"), std::string::npos);
}

TEST(KavoxCliLifecycle, FatalRunReportsTqcoreTextAndDeletesIt) {
    auto client = start_client();
    ASSERT_TRUE(client->wait_for("\"started\"", kWait));
    client->send_signal(SIGKILL);
    client->wait_exit(kWait);
    // What the fatal routine leaves: the message, then stack bytes.
    std::ofstream(workdir() + "/tqcore", std::ios::binary)
        << std::string("bad ptr") + std::string(1, '\0') + "\x01\x02stack";

    std::string line = crash_state_of_next_run();
    EXPECT_NE(line.find("\"state\":2"), std::string::npos) << line;
    EXPECT_NE(line.find("\"info\":\"bad ptr\""), std::string::npos) << line;
    // Reading tqcore also deletes it, so the next run will not report it again.
    EXPECT_FALSE(std::filesystem::exists(workdir() + "/tqcore"));
}

TEST(KavoxCliLifecycle, AdminSwitchNeedsExactlyTheCode) {
    // Only the exact code as the single extra argument turns admin mode on; a shortened code, an
    // added argument or no argument leaves it off.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"p7vnx3r"}, true},
        {{"p7vnx3"}, false},
        {{"p7vnx3r", "extra"}, false},
        {{}, false},
    };
    for (const auto& [args, admin] : cases) {
        auto client = start_client(args);
        auto line = client->wait_for("\"started\"", kWait);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(admin ? "\"admin_mode\":true" : "\"admin_mode\":false"),
                  std::string::npos)
            << *line;
        client->write_line("quit");
        EXPECT_EQ(client->wait_exit(kWait), 0);
    }
}
