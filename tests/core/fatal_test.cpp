#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "core/crash_handlers.h"
#include "core/fatal.h"

using namespace kavox;

namespace {

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Forked (not re-executed) death tests keep this test's directory, so the crash file
// lands where the test can read it.
class CrashFileTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An exception nobody catches: the runtime calls the terminate handler.
void throw_uncaught() {
    std::thread([] { throw std::runtime_error("no such peer"); }).join();
}

using FatalError = CrashFileTest;
using CrashHandlers = CrashFileTest;

} // namespace

TEST_F(FatalError, WritesMessageAndStackSnapshotToTqcoreAndExitsOne) {
    EXPECT_EXIT({ fatal_error("bad ptr"); }, testing::ExitedWithCode(1), "kavox: fatal: bad ptr");
    std::string crash = read_file("tqcore");
    EXPECT_EQ(crash.size(), std::string("bad ptr").size() + 1 + 512);
    EXPECT_EQ(crash.substr(0, 8), std::string("bad ptr\0", 8));
    // The message reads back exactly, whatever bytes the stack snapshot holds.
    EXPECT_EQ(read_crash_message("tqcore", 512), "bad ptr");
    EXPECT_EQ(read_crash_message("missing", 512), std::nullopt);
}

TEST_F(FatalError, CleanupRunsOnceBeforeExit) {
    EXPECT_EXIT(
        {
            set_fatal_cleanup([] {
                std::fputs("cleanup ran\n", stderr);
                fatal_error("nested"); // a fault during clean-up ends at once
            });
            fatal_error("outer");
        },
        testing::ExitedWithCode(1), "outer(.|\n)*cleanup ran");
    EXPECT_EQ(read_file("tqcore").substr(0, 5), "outer");
}

TEST_F(CrashHandlers, SignalsAndUncaughtExceptionsLeaveTheirTextInTqcore) {
    struct Case {
        const char* expected;
        void (*crash)();
    };
    const Case cases[] = {
        {"segmentation fault", [] { std::raise(SIGSEGV); }},
        {"arithmetic exception", [] { std::raise(SIGFPE); }},
        {"no such peer", [] { throw_uncaught(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::filesystem::remove("tqcore");
        EXPECT_EXIT(
            {
                install_crash_handlers();
                c.crash();
            },
            testing::ExitedWithCode(1), "");
        EXPECT_EQ(read_file("tqcore").substr(0, std::strlen(c.expected)), c.expected);
    }
}
