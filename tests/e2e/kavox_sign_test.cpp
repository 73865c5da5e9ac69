/*
 * Runs the kavox-sign tool as a child process and checks its exit statuses end to end. Keys are
 * made with keygen, then a package is signed and verified, then the test makes one-bit changes to
 * the package or to the signature and tries several kinds of bad input. Status 0 means verified, 1
 * means a refused signature and 2 means unusable input or arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/child_process.h"

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 60s;

int run_sign(const std::vector<std::string>& args) {
    ChildProcess tool(KAVOX_SIGN_PATH, args);
    // A tool that has not exited within kWait yields -1, which no expected status matches.
    return tool.wait_exit(kWait).value_or(-1);
}

void flip_byte(const std::string& name, size_t at) {
    std::fstream file(name, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    file.get(c);
    file.seekp(static_cast<std::streamoff>(at));
    // XOR with 1 flips only the lowest bit, so in package.bin's run of 'p' bytes the byte at
    // offset 100 becomes 'q'.
    file.put(static_cast<char>(c ^ 1));
}

} // namespace

TEST(KavoxSign, SignaturesRoundTripAndAFlippedByteIsRefused) {
    std::ofstream("package.bin", std::ios::binary) << std::string(5000, 'p') << "end";
    ASSERT_EQ(run_sign({"keygen", "signer.prv", "signer.pub", "--bits", "512"}), 0);
    ASSERT_EQ(run_sign({"keygen", "other.prv", "other.pub", "--bits", "512"}), 0);
    ASSERT_EQ(run_sign({"sign", "signer.prv", "package.bin", "-o", "package.sig"}), 0);
    // With 512-bit keys a value is 64 bytes, so one byte plus two such values gives 129 bytes.
    EXPECT_EQ(std::filesystem::file_size("package.sig"), 1 + 2 * 64u);

    EXPECT_EQ(run_sign({"verify", "signer.pub", "package.bin", "package.sig"}), 0);
    EXPECT_EQ(run_sign({"verify", "other.pub", "package.bin", "package.sig"}), 1);

    std::filesystem::copy_file("package.bin", "changed.bin");
    flip_byte("changed.bin", 100);
    EXPECT_EQ(run_sign({"verify", "signer.pub", "changed.bin", "package.sig"}), 1);
    std::filesystem::copy_file("package.sig", "changed.sig");
    flip_byte("changed.sig", 40);
    EXPECT_EQ(run_sign({"verify", "signer.pub", "package.bin", "changed.sig"}), 1);

    // Bad input is not a bad signature.
    EXPECT_EQ(run_sign({"verify", "missing.pub", "package.bin", "package.sig"}), 2);
    // A signature file given where a public key is expected is unusable input (status 2), not a
    // refused signature.
    EXPECT_EQ(run_sign({"verify", "package.sig", "package.bin", "package.sig"}), 2);
    EXPECT_EQ(run_sign({"verify", "signer.pub", "missing.bin", "package.sig"}), 2);
    EXPECT_EQ(run_sign({"sign", "signer.pub", "package.bin", "-o", "x.sig"}), 2);
    EXPECT_EQ(run_sign({"verify", "signer.pub"}), 2);
}
