#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

std::string workdir() {
    return (std::filesystem::current_path() / "kavox").string();
}

int mode_of(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

std::string user_id_in(const std::string& line) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.contains("user_id") && event["user_id"].is_string())
        return event["user_id"];
    return "<no user_id member>";
}

// The text form of an id: 20 lower-case hex digits.
bool is_id_text(const std::string& text) {
    return text.size() == 20 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct ClientRun {
    std::string started_id; // as the started event reported it
    std::string whoami_id;  // once the first idle tick has made the identity
};

// One start and orderly stop of a client in the same working directory.
ClientRun run_client() {
    ChildProcess client(KAVOX_CLI_PATH, {"--workdir", workdir(), "--bind",
                                         kavox::testing_support::own_loopback_address()});
    ClientRun run;
    auto started = client.wait_for("\"started\"", kWait);
    EXPECT_TRUE(started);
    run.started_id = user_id_in(started.value_or(""));
    // The identity of a fresh start is made by the first idle tick, which runs once the
    // client has no input pending: between questions it is left idle for a moment.
    for (int attempt = 0; attempt < 50 && run.whoami_id.empty(); ++attempt) {
        if (attempt > 0)
            client.read_line(100ms);
        client.write_line("whoami");
        run.whoami_id = user_id_in(client.wait_for("\"whoami\"", kWait).value_or(""));
    }
    client.write_line("quit");
    EXPECT_EQ(client.wait_exit(kWait), 0);
    return run;
}

} // namespace

TEST(KavoxCliIdentity, FirstStartMakesTheIdentityAndLaterStartsKeepIt) {
    ClientRun first = run_client();
    EXPECT_EQ(first.started_id, "") << "a fresh working directory has no identity yet";
    EXPECT_TRUE(is_id_text(first.whoami_id)) << first.whoami_id;
    EXPECT_EQ(mode_of(workdir() + "/auth"), 0600);
    EXPECT_EQ(mode_of(workdir() + "/eg.prv"), 0600);
    EXPECT_TRUE(std::filesystem::exists(workdir() + "/eg.pub"));

    ClientRun second = run_client();
    EXPECT_EQ(second.started_id, first.whoami_id);
    EXPECT_EQ(second.whoami_id, first.whoami_id);

    // A damaged "auth" is a missing identity: the next start makes a new one.
    std::ofstream(workdir() + "/auth", std::ios::binary | std::ios::trunc) << "damaged";
    ClientRun third = run_client();
    EXPECT_EQ(third.started_id, "");
    EXPECT_TRUE(is_id_text(third.whoami_id)) << third.whoami_id;
    EXPECT_NE(third.whoami_id, first.whoami_id);
    EXPECT_EQ(run_client().started_id, third.whoami_id);
}
