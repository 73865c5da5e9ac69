/*
 * Runs the kavox desktop program twice on one work directory under an offscreen Qt platform. The
 * test checks that the second start exits at once and leaves a line in the first instance's log.
 * It then checks that the first instance still shuts down on SIGTERM with a zero crash mark. The
 * second launch waits until the first has created its socket file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"
#include "values/kt_profile.h"

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 20s;

std::filesystem::path workdir() {
    return std::filesystem::current_path() / "kavox";
}

std::unique_ptr<ChildProcess> start_desktop() {
    // The final 0 keeps any QT_QPA_PLATFORM already set in the environment and sets offscreen only
    // when it is unset.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No directory server listens on port 1: the program runs without one.
    auto program = std::make_unique<ChildProcess>(
        KAVOX_PATH, std::vector<std::string>{"--workdir", workdir().string(), "--bind",
                                             kavox::testing_support::own_loopback_address(),
                                             "--directory", "127.0.0.1:1"});
    EXPECT_TRUE(program->started());
    return program;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until `ready` holds; false when it did not within the wait.
template <typename Ready> bool wait_until(Ready ready) {
    // The deadline is taken once, so slow checks of `ready` count against the same 20 s budget.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int crashed_mark() {
    auto here = std::filesystem::current_path();
    // The Admin profile is opened while the current directory is the work directory, and the test
    // directory is restored afterwards. A missing "crashed" key gives -1, which is kept apart from
    // the expected 0.
    std::filesystem::current_path(workdir());
    int mark = kavox::KtTProfile("Admin").get_int("crashed", -1);
    std::filesystem::current_path(here);
    return mark;
}

} // namespace

TEST(KavoxDesktop, SecondStartRaisesTheRunningInstanceAndEndsWithMinusOne) {
    auto first = start_desktop();
    ASSERT_TRUE(wait_until([] { return std::filesystem::exists(workdir() / "kavox.sock"); }));

    auto second = start_desktop();
    // An exit status of -1 shows up as 255 because only its low eight bits reach the parent.
    EXPECT_EQ(second->wait_exit(kWait), 255);
    EXPECT_TRUE(wait_until([] {
        return read_file(workdir() / "quelm.log").find("raised by a second start") !=
               std::string::npos;
    }));

    // The first is untouched by that and still ends in order.
    first->send_signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(kWait), 0);
    EXPECT_EQ(crashed_mark(), 0);
    EXPECT_FALSE(std::filesystem::exists(workdir() / "kavox.sock"));
    EXPECT_NE(read_file(workdir() / "quelm.log").find("hbx32 exit"), std::string::npos);
}
