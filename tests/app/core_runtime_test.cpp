#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core_runtime.h"
#include "net/crypto/crypto_services.h"
#include "server/identity.h"
#include "values/kt_profile.h"
#include "values/settings.h"
#include "values/value_file.h"

using namespace kavox;

namespace {

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CoreInitOptions quiet() {
    CoreInitOptions options;
    options.redirect_stdout = false;
    options.audio_out = "played.wav"; // never the machine's sound card
    return options;
}

class CoreRuntimeTest : public testing::Test {
protected:
    // The diagnostic streams opened by init are the process's, not the runtime's.
    void TearDown() override { core_runtime().exit(); }
};

} // namespace

TEST_F(CoreRuntimeTest, FirstStartCreatesFoldersLogsPoolAndFirstRunDefaults) {
    core_runtime().init("quelm.log", quiet());
    for (const char* folder : {"inprogress", "outbox", "inbox", "trash"})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_TRUE(core_runtime().first_run());
    EXPECT_TRUE(settings().rates.packet_drops);
    EXPECT_TRUE(settings().zap.always_accept);
    EXPECT_FALSE(std::filesystem::exists("c.out"));

    vc pool;
    ASSERT_EQ(load_value_file(pool, "entropy"), 1);
    EXPECT_EQ(checked_bytes(pool).value_or("").size(), 20u);

    core_runtime().exit();
    std::string log = read_file("quelm.log");
    EXPECT_EQ(log.find("system starting up\n"), 0u) << log;
    EXPECT_NE(log.find("5 policies\n"), std::string::npos) << "the shipped \"poli\" is copied in";
    EXPECT_NE(log.find("vc init\n"), std::string::npos) << log;
    EXPECT_NE(log.find("audio hardware claims full-duplex\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("init done\nhbx32 exit\n")) << log;
    EXPECT_TRUE(std::filesystem::exists("zap.dif"));
    EXPECT_TRUE(std::filesystem::exists("conn remote.dif"));

    // The second start is not a first run, and the log grows.
    core_runtime().init("quelm.log", quiet());
    EXPECT_FALSE(core_runtime().first_run());
    core_runtime().exit();
    EXPECT_EQ(read_file("quelm.log").find("system starting up"), 0u);
    EXPECT_NE(read_file("quelm.log").rfind("system starting up"), 0u);
}

TEST_F(CoreRuntimeTest, OversizedDatagramLimitIsLoweredInBothRateRecords) {
    KtTProfile("rates").set_text("max udp bytes", "100000");
    core_runtime().init("quelm.log", quiet());
    EXPECT_EQ(settings().rates.max_udp_bytes, "65507");
    EXPECT_EQ(settings().first_rates.max_udp_bytes, "65507");
}

TEST_F(CoreRuntimeTest, StandardOutputGoesToCOutWhenAsked) {
    // A forked child keeps this directory and this process's standard output untouched.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            core_runtime().init("quelm.log", CoreInitOptions{});
            std::printf("to the file\n");
            core_runtime().exit(); // flushes standard output and closes the logs
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(read_file("c.out"), "to the file\n");
}

TEST_F(CoreRuntimeTest, KeyAgreementAndIdentityAreSetUpAtInit) {
    // Without the domain file the client starts without key agreement, and says why.
    CoreInitOptions no_data = quiet();
    std::filesystem::create_directory("empty-data");
    no_data.data_dir = "empty-data";
    core_runtime().init("quelm.log", no_data);
    EXPECT_FALSE(crypto_services().dh().initialised());
    EXPECT_TRUE(identity().missing());
    core_runtime().exit();
    EXPECT_NE(
        read_file("quelm.log").find("no key agreement: can't read DH parameters from kavox.dh\n"),
        std::string::npos)
        << read_file("quelm.log");

    // With the shipped files: a public value of the 2048-bit domain, and the identity made
    // on an earlier run is loaded.
    core_runtime().init("quelm.log", quiet());
    EXPECT_EQ(crypto_services().dh().last_public().len(), 256);
    identity().create();
    std::string id = identity().id_text();
    core_runtime().exit();
    EXPECT_TRUE(identity().missing()) << "exit forgets the identity";
    core_runtime().init("quelm.log", quiet());
    EXPECT_EQ(identity().id_text(), id);
    EXPECT_TRUE(crypto_services().eg().has_private_key());
}
