/*
 * Runs the kavox-vc tool with posix_spawn, using files in the working directory, and checks its
 * dump, to-json and from-json commands. Known serialized values must give exact text output, and a
 * JSON round trip must come back byte for byte. Each malformed input must give status 2, a single
 * error line and no output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The spawned tool inherits this process's environment.
extern char** environ;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Runs the tool with `input` on its standard input.
ToolRun run_tool(std::vector<std::string> args, const std::string& input) {
    // Standard input, output and error all go through files named stdin, stdout and stderr in the
    // working directory, so each run overwrites the previous run's files.
    put_file("stdin", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "stdin", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the tool path. The char pointers point into args, which lives until the function
    // returns, which is after the spawn.
    args.insert(args.begin(), KAVOX_VC_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid;
    // When the spawn fails, status stays -1 and no wait happens.
    if (posix_spawn(&pid, KAVOX_VC_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // A tool killed by a signal reports 128 plus the signal number, which is always above 128,
        // so it can never be mistaken for status 2.
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = contents("stdout");
    run.err = contents("stderr");
    return run;
}

} // namespace

TEST(KavoxVc, DumpAndToJson) {
    put_file("value", "0801102011a01011");
    ToolRun dump = run_tool({"dump", "value"}, "");
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "map(\nvector(a 1)\n)\n");
    // With the argument "-" the tool reads the value from its standard input.
    ToolRun json = run_tool({"to-json", "-"}, "090120801017011");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[{},{}]\n");
}

TEST(KavoxVc, JsonRoundTripKeepsEveryForm) {
    const std::string json =
        R"([{"a":1,"b":[2.5,null,"x"]},{"set":[3]},{"bag":[4,4]},{"list":["y"]},)"
        R"({"map":[[1,"one"]]},{"bytes":"ff00"},{"map":[["set",[]]]},-7])";
    ToolRun to_bytes = run_tool({"from-json"}, json);
    ASSERT_EQ(to_bytes.status, 0) << to_bytes.err;
    put_file("value", to_bytes.out);
    ToolRun back = run_tool({"to-json", "value"}, "");
    EXPECT_EQ(back.status, 0);
    // The output must reproduce the input text exactly, so each form (set, bag, list, map, bytes,
    // nested map, negative number) has to keep its own JSON shape and order.
    EXPECT_EQ(back.out, json + "\n");
}

TEST(KavoxVc, MalformedInputIsOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string line;
    } cases[] = {
        {{"dump", "-"}, "0a", "kavox-vc: bad value at byte 0: tag is not two digits\n"},
        {{"to-json", "-"},
         "0801102011a010",
         "kavox-vc: bad value at byte 14: value is cut short\n"},
        {{"dump", "-"}, "0404", "kavox-vc: bad value at byte 2: bytes follow the value\n"},
        {{"to-json", "-"},
         "0901117010",
         "kavox-vc: bad value at byte 5: back-reference to a container still being read\n"},
        {{"to-json", "-"},
         "0208"
         "99999999",
         "kavox-vc: bad value at byte 2: string longer than the value limit\n"},
        {{"from-json"},
         std::string(5000, '['),
         "kavox-vc: bad value at byte 1536: nested too deep\n"},
        {{"from-json"},
         R"({"set":[1,[]]})",
         "kavox-vc: bad value at byte 0: keys mix containers and atomic values\n"},
        {{"from-json"},
         R"({"map":[1]})",
         "kavox-vc: bad value at byte 0: map entries must be [key, value] pairs\n"},
    };
    // Every case must fail with status 2, write exactly the expected single line to standard error
    // and write nothing to standard output.
    for (const auto& c : cases) {
        ToolRun run = run_tool(c.args, c.input);
        EXPECT_EQ(run.status, 2) << c.input;
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, "");
    }
    ToolRun json = run_tool({"from-json"}, "[1,\n2,]");
    EXPECT_EQ(json.status, 2);
    // Only the prefix with the byte offset is fixed and the reason after it is not compared; the
    // newline check below proves the message is a single line.
    EXPECT_EQ(json.err.rfind("kavox-vc: bad value at byte 7: ", 0), 0u) << json.err;
    EXPECT_EQ(json.err.find('\n'), json.err.size() - 1);
}
