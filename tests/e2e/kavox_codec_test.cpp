#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"

namespace {

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

// Exit status of `kavox-codec video stats in.pgm`; `summary` gets its last line.
int run_stats(std::string& summary) {
    ChildProcess codec(KAVOX_CODEC_PATH, {"video", "stats", "in.pgm"});
    for (auto line = codec.read_line(10s); line; line = codec.read_line(10s))
        summary = *line;
    return codec.wait_exit(10s).value_or(-1);
}

// Every test runs in a fresh directory: one grey picture, no "poli".
TEST(KavoxCodec, FindsTheShippedPoliciesOutsideAWorkingDirectory) {
    std::ofstream("in.pgm", std::ios::binary) << "P5\n32 32\n255\n" << std::string(32 * 32, 'x');
    std::string summary;
    unsetenv("KAVOX_DATA_DIR");
    EXPECT_EQ(run_stats(summary), 0);
    EXPECT_EQ(summary.rfind("mean bits", 0), 0u) << summary;

    // $KAVOX_DATA_DIR names the folder instead of the build's; one without "poli" fails.
    setenv("KAVOX_DATA_DIR", std::filesystem::current_path().c_str(), 1);
    summary.clear();
    EXPECT_EQ(run_stats(summary), 1);
    EXPECT_TRUE(summary.empty()) << summary;
    setenv("KAVOX_DATA_DIR", KAVOX_SOURCE_DIR "/data", 1);
    EXPECT_EQ(run_stats(summary), 0);
    unsetenv("KAVOX_DATA_DIR");
}

} // namespace
