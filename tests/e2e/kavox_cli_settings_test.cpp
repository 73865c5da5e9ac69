/*
 * Runs the headless client more than once over the same work directory and checks what it leaves
 * there and what a later run reads back. run_client starts one client per call, feeds it command
 * lines and a final quit, and collects the printed lines up to the "stopped" event. Each test
 * therefore sees one run's output, and the next run starts from the files the previous one saved.
 * The tests cover a first start's files and folders, settings kept across runs, a password never
 * written in clear, an overlong command line and a setting holding a large vector.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"
#include "values/value_file.h"

using kavox::testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

// Each line read and the wait for the client's exit may take up to this long.
constexpr auto kWait = 10s;

std::string workdir() {
    // Every run in a test uses this same folder, which is how a second run sees the first one's
    // settings.
    return (std::filesystem::current_path() / "kavox").string();
}

// Runs one client over the given command lines and answers every event line it printed.
std::vector<std::string> run_client(const std::vector<std::string>& commands) {
    ChildProcess client(KAVOX_CLI_PATH, {"--workdir", workdir(), "--bind",
                                         kavox::testing_support::own_loopback_address()});
    for (const auto& line : commands)
        client.write_line(line);
    client.write_line("quit");
    std::vector<std::string> lines;
    // Reading stops at the "stopped" event, or when no line comes within kWait; the lines gathered
    // so far are returned either way.
    while (auto line = client.read_line(kWait)) {
        lines.push_back(*line);
        if (line->find("\"stopped\"") != std::string::npos)
            break;
    }
    EXPECT_EQ(client.wait_exit(kWait), 0);
    return lines;
}

} // namespace

TEST(KavoxCliSettings, FirstStartCreatesTheSettingsFilesAndFolders) {
    // An empty run: the client starts and quits at once.
    run_client({});
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(workdir()))
        names.insert(entry.path().filename().string());
    for (const char* expected :
         {"Admin.dif", "ratings.dif", "Display.dif", "raw files.dif", "rates.dif", "codec.dif",
          "call accept.dif", "user.dif", "Vavevur UZI.dif", "video input.dif", "zap.dif",
          "conn remote.dif", "inprogress", "outbox", "inbox", "trash", "entropy", "quelm.log",
          "rtlog.out"})
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_FALSE(names.count("c.out")) << "the headless client keeps its standard output";
}

TEST(KavoxCliSettings, ValuesSetInOneRunAreKeptByTheNext) {
    auto first = run_client({R"(set "conn remote" connsend 1)", R"(set rates "max udp bytes" 1024)",
                             R"(set "conn remote" pw hunter2)",
                             R"(set codec "audio out device" plughw:1,0)"});
    // The second run only reads, so every value it reports comes from the files the first run
    // saved or from the defaults.
    auto second = run_client({R"(get "conn remote" connsend)", R"(get rates "max udp bytes")",
                              R"(get "conn remote" pw)", R"(get zap always_accept)",
                              R"(get codec "audio out device")", R"(get codec "audio in device")"});
    auto has = [&](const std::string& needle) {
        for (const auto& line : second)
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(R"("key":"connsend","value":1)"));
    EXPECT_TRUE(has(R"("key":"max udp bytes","value":"1024")"));
    // The password is only ever shown as "(set)".
    EXPECT_TRUE(has(R"x("key":"pw","value":"(set)")x"));
    EXPECT_TRUE(has(R"("key":"audio out device","value":"plughw:1,0")"));
    // This value was never set, so its default shows.
    EXPECT_TRUE(has(R"("key":"audio in device","value":"default")"));
    // Turned on once, at the first start.
    EXPECT_TRUE(has(R"("key":"always_accept","value":1)"));

    // No regular file in the work folder may hold the password in clear.
    for (const auto& entry : std::filesystem::directory_iterator(workdir())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << entry.path();
    }
}

TEST(KavoxCliSettings, AnOverlongCommandLineIsRefusedWholeAndNothingOfItRuns) {
    // A first empty run creates the settings, so the second run starts from a folder that is
    // already set up.
    run_client({});
    // Long enough that the old reader cut it and ran what followed the cut as a command.
    std::string line = "chat " + std::string(100000, ' ') + "set user username mallory";
    auto events = run_client({line, "get user username"});
    int errors = 0;
    bool renamed = false;
    for (const auto& e : events) {
        errors += e.find("\"error\"") != std::string::npos ? 1 : 0;
        renamed |= e.find("mallory") != std::string::npos;
    }
    // The whole line is refused with exactly one error. The get that follows still runs, but must
    // not show the name from inside the refused line.
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(renamed);
}

TEST(KavoxCliSettings, ALargeContainerSettingIsShownShortAndNeverEndsTheClient) {
    run_client({});
    std::string zap = workdir() + "/zap.dif";
    kavox::vc section;
    // load_value_file and save_value_file report success as 1.
    ASSERT_EQ(kavox::load_value_file(section, zap), 1);
    kavox::vc big = kavox::vc::make_vector();
    for (int i = 0; i < 3000; ++i)
        big.append(kavox::vc(i));
    // The file holds (name value) pairs.
    bool replaced = false;
    for (int i = 0; i < section.num_elems(); ++i) {
        kavox::vc pair = section[i];
        if (pair[0].peek_text() == "recv_all") {
            pair.put(1) = big;
            replaced = true;
        }
    }
    ASSERT_TRUE(replaced);
    ASSERT_EQ(kavox::save_value_file(section, zap), 1);
    // The large value is reported in short as its element count, and the get after it is still
    // answered, so the client kept running.
    auto events = run_client({"get zap recv_all", "get zap always_accept"});
    bool shown = false, next_answered = false;
    for (const auto& e : events) {
        shown |=
            e.find(R"("key":"recv_all","value":"vector of 3000 elements")") != std::string::npos;
        next_answered |= e.find(R"("key":"always_accept")") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(next_answered);
}
