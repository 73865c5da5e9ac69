#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "media/still_jpeg.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/loopback_address.h"
#include "tests/support/old_client_stand_in.h"
#include "values/serialize.h"
#include "values/vector_of.h"

using namespace kavox::testing_support;
using namespace std::chrono_literals;

namespace {

// Older id 12345 as the client names its user: bytes 06 07 20, then seven zero bytes.
const std::string kOldUserHex = "06072000000000000000";
// The same ten bytes that kOldUserHex spells out in hex; this raw form goes into the server
// fixture as the listed user's id, while events and commands use the hex form.
const std::string kOldUserId = std::string("\x06\x07\x20", 3) + std::string(7, '\0');

// A JPEG whose bytes hold the record end "<E>": in a comment segment right after the start.
std::string picture_with_record_end() {
    kavox::ImagePlane bgr(32, 24, 3, 120);
    std::vector<uint8_t> jpeg = kavox::Old_QM_codec().code_rgb(bgr);
    std::string bytes(jpeg.begin(), jpeg.end());
    // The 12 bytes go in at offset 2, right after the JPEG's first two bytes, and carry the record
    // end twice, so a receiver that split on "<E>" would cut the picture; a coded image of two
    // bytes or fewer is left as it is.
    if (bytes.size() > 2)
        bytes.insert(2, std::string("\xff\xfe\x00\x0a<E>ab<E>", 12));
    return bytes;
}

// A headless client on its own loopback address, and the older-client stand-in beside it.
class OldClientE2e : public ::testing::Test {
protected:
    // Everything the test writes lands under the current directory: the client's workdir dir_/a,
    // the fixture file and the room database beside it.
    void SetUp() override { dir_ = std::filesystem::current_path(); }
    void TearDown() override {
        if (client_) {
            EXPECT_EQ(client_->quit(), 0);
        }
        // The client is quit and destroyed before the server gets SIGTERM, and the server must
        // then exit with status 0 within kTransferWait.
        client_.reset();
        if (server_) {
            server_->send_signal(SIGTERM);
            EXPECT_EQ(server_->wait_exit(kTransferWait), 0);
        }
    }
    void start_client(int variant) {
        // Each test passes its own variant, so each client gets a distinct loopback address, and
        // so its own port 2002 for deliver to reach.
        client_ = std::make_unique<TransferClient>(dir_ / "a", own_loopback_address(variant));
        ASSERT_TRUE(client_->next("started"));
        uid_ = client_->user_id();
        // The id comes as 20 hex characters, that is 10 bytes; the older-id computation in the
        // third test reads its first eight characters.
        ASSERT_EQ(uid_.size(), 20u);
    }
    std::vector<std::string> deliver(const OldClientMessage& m) {
        auto line = OldClientLine::connect(client_->host(), 2002, kTransferWait);
        EXPECT_TRUE(line);
        // On a failed connect the test is already marked failed, and the empty answer list makes
        // the caller's comparison fail too.
        if (!line)
            return {};
        std::vector<std::string> answers = deliver_old_message(*line, m, kTransferWait);
        // The client hangs up after the end, or after its refusal.
        EXPECT_TRUE(answers == std::vector<std::string>{"MRD;"} ||
                    line->peer_closes(kTransferWait));
        return answers;
    }
    // kavox-server on its own address, listing the stand-in at `old_host` as an online user
    // of an older client who takes direct messages.
    void start_server_listing(const std::string& old_host) {
        using kavox::vc;
        using kavox::vector_of;
        auto text = [](std::string_view s) { return vc(s); };
        // Twelve fields describe the listed user; kOldUserId stands fifth, and the client later
        // reports that user as kOldUserHex.
        vc info = vector_of({text("oldhost"), text("grandpa"), text(""), vc::make_vector(),
                             text(kOldUserId), vc(), kavox::vc_t(), vc(), vc(), kavox::vc_t(),
                             text(""), kavox::vc_t()});
        vc fixture = vc::make_map();
        fixture.add_kv(text("entries"),
                       vector_of({vector_of({text(old_host + ":2000"), info, vc(), vc()})}));
        std::string path = (dir_ / "fixture.vc").string();
        {
            std::ofstream out(path, std::ios::binary);
            out << kavox::serialize_to_bytes(fixture);
        }
        // Port 0 lets the kernel choose a free port; the chosen address is read back from the
        // server's "listening " line.
        server_ = std::make_unique<ChildProcess>(
            KAVOX_SERVER_PATH,
            std::vector<std::string>{"--listen", own_loopback_address(45) + ":0", "--db",
                                     (dir_ / "rooms.sqlite").string(), "--fixture", path});
        auto line = server_->wait_for("listening ", kTransferWait);
        ASSERT_TRUE(line);
        size_t at = line->find("listening ") + 10;
        server_address_ = line->substr(at, line->find(' ', at) - at);
    }
    std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
    std::string uid_, server_address_;
    std::unique_ptr<TransferClient> client_;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(OldClientE2e, PictureAndTextFromAnOlderClientIsFiledAndExported) {
    start_client(41);
    std::string picture = picture_with_record_end();
    OldClientMessage m{"12345", "Ann", "ann@example.org", "Oslo", "hello from the past", picture};
    // A message with a picture draws one more "MRN;" than the text-only message in the next test.
    EXPECT_EQ(deliver(m), (std::vector<std::string>{"MRA;2;", "MRN;", "MRN;"}));
    auto got = client_->next("msg_received");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value("from", ""), kOldUserHex);
    EXPECT_FALSE(got->value("verified", true));
    std::string id = got->value("id", "");
    client_->send("msg-save " + id);
    ASSERT_TRUE(client_->next("msg_saved"));
    client_->send("msg-list " + kOldUserHex);
    auto filed = client_->next("msg_filed");
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->value("text", ""), "hello from the past");
    std::filesystem::create_directory(dir_ / "export");
    client_->send("msg-export " + id + " " + (dir_ / "export").string());
    auto exported = client_->next("msg_exported");
    ASSERT_TRUE(exported);
    // Three files come out of the export; the text and the picture are two of them, and the
    // picture must come back byte for byte, record ends included.
    EXPECT_EQ(exported->at("files").size(), 3u);
    EXPECT_EQ(read_file(dir_ / "export" / (id + ".txt")), "hello from the past");
    EXPECT_EQ(read_file(dir_ / "export" / (id + ".jpg")), picture);
}

TEST_F(OldClientE2e, TextOnlyIsFiledAndAnIgnoredSenderRefused) {
    start_client(42);
    OldClientMessage m{"12345", "Ann", "", "Oslo", "just words", ""};
    EXPECT_EQ(deliver(m), (std::vector<std::string>{"MRA;2;", "MRN;"}));
    auto got = client_->next("msg_received");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->at("attachment").is_null());
    // 10 is the length of "just words".
    EXPECT_EQ(got->value("size", 0), 10);

    client_->send("ignore " + kOldUserHex);
    ASSERT_TRUE(client_->next("ignored"));
    client_->forget();
    m.text = "still here?";
    // Once the sender is ignored, the same message gets only the refusal "MRD;".
    EXPECT_EQ(deliver(m), std::vector<std::string>{"MRD;"});
    client_->send("msg-inbox");
    ASSERT_TRUE(client_->next("msg_inbox_end"));
    EXPECT_FALSE(client_->saw("msg_received"));
    size_t listed = 0;
    for (const auto& e : client_->seen())
        listed += e.value("event", "") == "msg";
    // The inbox lists only the first message, as exactly one "msg" event.
    EXPECT_EQ(listed, 1u);
}

// The directory lists the stand-in as a user of an older client: a message to it goes over
// its port 2002, with every ";" and "<E>" taken out of the fields.
TEST_F(OldClientE2e, MessageFromTheClientReachesTheOlderClient) {
    std::string stand_in_host = own_loopback_address(44);
    start_server_listing(stand_in_host);
    std::string picture = picture_with_record_end();
    {
        std::ofstream out(dir_ / "photo.jpg", std::ios::binary);
        out << picture;
    }
    OldClientListener listener(stand_in_host, 2002);
    ASSERT_TRUE(listener.listening());
    auto receipt = std::async(std::launch::async, [&] {
        auto line = listener.accept(kTransferWait);
        return line ? receive_old_message(*line, false, kTransferWait) : OldClientReceipt{};
    });

    start_client(43);
    client_->set("user username An;n");
    client_->set("user email ann@example.org");
    client_->set("user first_name Os<E>lo");
    client_->send("login " + server_address_);
    ASSERT_TRUE(client_->next("logged_in"));
    bool listed = false;
    for (int i = 0; i < 20 && !listed; ++i) {
        client_->send("users");
        for (auto e = client_->next(""); e && e->value("event", "") != "users_end";
             e = client_->next(""))
            listed = listed || e->value("user_id", "") == kOldUserHex;
        if (!listed)
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(listed);
    client_->send("msg-send " + kOldUserHex + " \"hi; there<E>\" " + (dir_ / "photo.jpg").string());
    ASSERT_TRUE(client_->next("msg_queued"));
    ASSERT_TRUE(client_->next("msg_delivered"));
    OldClientReceipt r = receipt.get();
    // The own older id: the first four bytes of the own id little-endian, >> 13, 19 bits.
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = word << 8 | static_cast<uint32_t>(std::stoul(uid_.substr(2 * i, 2), nullptr, 16));
    // For an id starting "01020304", word is 0x04030201; shifted right by 13 it is 0x2018, so
    // own_old is "8216".
    std::string own_old = std::to_string((word >> 13) & 0x7ffff);
    ASSERT_EQ(r.records.size(), 4u);
    EXPECT_EQ(r.records[0], "MSR;" + own_old + ";");
    // The username "An;n", the first name "Os<E>lo" and the text "hi; there<E>" arrive as Ann,
    // Oslo and hi there.
    EXPECT_EQ(r.records[1], "MSB;" + own_old + ";Ann;ann@example.org;Oslo;00:00:00;hi there;");
    // The third record is not compared as text; the picture it carried is checked byte for byte
    // here.
    EXPECT_EQ(r.picture, picture);
    EXPECT_EQ(r.records[3], "MSE;");
    EXPECT_TRUE(r.ended);
    client_->send("msg-list " + kOldUserHex);
    auto sent = client_->next("msg_filed");
    ASSERT_TRUE(sent);
    // The message just sent is filed under the older user with kind "sent".
    EXPECT_EQ(sent->value("kind", ""), "sent");
}

} // namespace
