/*
 * Fetches one file end to end: a TransferClient child in folder "c" runs the "fetch" command
 * against a ScriptedServer on a second loopback address, and the server answers with bytes written
 * by hand. The fixture's fetch() sends the command, takes the channel from the "fetching" event
 * and then skips events until that channel's transfer_done or transfer_failed arrives. One test
 * checks the saved bytes and what the client sent. Another feeds faulty far ends and checks that
 * neither the file nor anything in "inprogress" stays behind. The last checks that names other
 * than a plain file are refused up front.
 */
#include <functional>

#include "tests/e2e/scripted_server.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/loopback_address.h"

using namespace kavox::testing_support;
namespace fs = std::filesystem;

namespace {

class FetchE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::current_path();
        // The client and the server sit on different loopback addresses (variants 31 and 32), so
        // neither takes the other's ports.
        client_ = std::make_unique<TransferClient>(dir_ / "c", own_loopback_address(31));
        // Commands are sent only after "started"; TearDown then expects quit to return 0.
        ASSERT_TRUE(client_->next("started"));
    }
    void TearDown() override { EXPECT_EQ(client_->quit(), 0); }
    // Fetches "update.bin" from the server; answers the transfer's last event.
    nlohmann::json fetch(ScriptedServer& server) {
        client_->send("fetch " + server_host() + ":" + std::to_string(server.port()) +
                      " update.bin");
        auto fetching = client_->next("fetching");
        EXPECT_TRUE(fetching);
        // The channel id separates this transfer's end event from other events that also carry a
        // channel.
        int id = fetching ? fetching->value("channel", -1) : -1;
        for (;;) {
            auto e = client_->next(std::string(), -1);
            // When next yields nothing, the event stream has ended; an empty object makes the
            // callers' value("event") checks fail instead of crashing.
            if (!e)
                return nlohmann::json::object();
            std::string name = e->value("event", "");
            if ((name == "transfer_done" || name == "transfer_failed") &&
                e->value("channel", -1) == id)
                return *e;
        }
    }
    static std::string server_host() { return own_loopback_address(32); }
    fs::path saved() const { return dir_ / "c" / "update.bin"; }

    fs::path dir_;
    std::unique_ptr<TransferClient> client_;
};

TEST_F(FetchE2e, ThePushedFileIsSavedUnderTheAskedName) {
    const std::string request = wire_string("update.bin");
    const std::string fileok = wire_string("fileok");
    // 5000 bytes need more than one 2048-byte chunk, so the client must join chunks.
    std::string body = random_bytes(5000, 7);
    std::string heard;
    {
        ScriptedServer server(server_host(), [&](int fd) {
            heard = take(fd, request.size());
            put(fd, push_offer(static_cast<int64_t>(body.size())));
            heard += take(fd, fileok.size());
            // The body goes as 2048 bytes, then the other 2952, then an empty counted chunk that
            // ends the file.
            put(fd, counted(body.substr(0, 2048)) + counted(body.substr(2048)) + counted(""));
            take(fd, 1); // the client closes once the file is whole
        });
        // The server stays in scope only while fetch runs; heard is compared only after the server
        // object has gone.
        auto end = fetch(server);
        EXPECT_EQ(end.value("event", ""), "transfer_done");
        EXPECT_EQ(end.value("text", ""), "End: File received ok.");
    }
    EXPECT_EQ(heard, request + fileok);
    EXPECT_TRUE(file_bytes(saved()) == body);
    // Saved, and nothing more: not executable.
    EXPECT_EQ(fs::status(saved()).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(FetchE2e, FailuresOfTheFarEndLeaveNoFile) {
    struct Case {
        const char* what;
        std::function<void(int fd)> script;
        const char* text;
    };
    // Each script reads the request, sends the offer, reads "fileok" and then sends `then`. The
    // strings are captured by value because the script runs after after_fileok has returned.
    auto after_fileok = [](const std::string& offer, const std::string& then) {
        return [offer, then](int fd) {
            take(fd, wire_string("update.bin").size());
            put(fd, offer);
            take(fd, wire_string("fileok").size());
            put(fd, then);
        };
    };
    const Case cases[] = {
        {"choke",
         [](int fd) {
             take(fd, wire_string("update.bin").size());
             put(fd, wire_string("choke"));
             // Reading one byte waits until the client closes after the refusal.
             take(fd, 1);
         },
         "Failed: Remote user seems to be having problems"},
        {"early close", after_fileok(push_offer(10000), counted(std::string(100, 'a'))),
         "Failed: remote end failed"},
        {"more than offered", after_fileok(push_offer(10), counted(std::string(20, 'a'))),
         "Failed: the remote end sent more than it offered"},
        {"less than offered", after_fileok(push_offer(10), counted("abc") + counted("")),
         "Failed: the remote end sent less than it offered"},
        {"huge length prefix",
         after_fileok(push_offer(10), "\xff\xff\xff\xf0"
                                      "abcdef"),
         "Failed: remote end failed"},
        {"offer over the bound",
         [](int fd) {
             take(fd, wire_string("update.bin").size());
             // The offer is (1 << 30) + 1 = 1073741825 bytes, one above 2^30. The script reads no
             // "fileok" because the client must refuse before answering.
             put(fd, push_offer((1LL << 30) + 1));
             take(fd, 1);
         },
         "Failed: the pushed file is larger than allowed"},
    };
    for (const Case& c : cases) {
        // A new server for each case keeps the cases from sharing a connection.
        ScriptedServer server(server_host(), c.script);
        auto end = fetch(server);
        EXPECT_EQ(end.value("event", ""), "transfer_failed") << c.what;
        EXPECT_EQ(end.value("text", ""), c.text) << c.what;
        EXPECT_FALSE(fs::exists(saved())) << c.what;
        fs::path inprogress = dir_ / "c" / "inprogress";
        // The "inprogress" folder may be missing, but if it exists it must hold nothing.
        EXPECT_TRUE(!fs::exists(inprogress) || fs::is_empty(inprogress)) << c.what;
    }
}

TEST_F(FetchE2e, NamesThatAreNoPlainFileAreRefused) {
    for (const char* name : {"../escape.bin", "/tmp/x.bin", "..", "sub/x.bin"}) {
        // Port 1 has no server behind it, so the error must come from checking the name. Parent
        // references, absolute paths, ".." alone and subfolders are all refused with one text.
        client_->send("fetch " + server_host() + ":1 " + name);
        auto error = client_->next("error");
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->value("text", ""), "fetch needs a host and a plain file name");
    }
}

} // namespace
