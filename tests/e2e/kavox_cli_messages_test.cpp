#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "media/still_jpeg.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/hand_recording.h"
#include "tests/support/loopback_address.h"

using namespace kavox::testing_support;
using namespace std::chrono_literals;

namespace {

// kavox-server on its own loopback address and two headless clients that log in to it.
class MessagesE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        std::vector<std::string> args{"--listen", own_loopback_address(30) + ":0", "--db",
                                      (dir_ / "rooms.sqlite").string()};
        server_ = std::make_unique<ChildProcess>(KAVOX_SERVER_PATH, args);
        auto line = server_->wait_for("listening ", kTransferWait);
        ASSERT_TRUE(line);
        size_t at = line->find("listening ") + 10;
        server_address_ = line->substr(at, line->find(' ', at) - at);
    }
    void TearDown() override {
        for (auto* c : {a_.get(), b_.get()}) {
            if (c) {
                EXPECT_EQ(c->quit(), 0);
            }
        }
        a_.reset();
        b_.reset();
        if (server_) {
            server_->send_signal(SIGTERM);
            EXPECT_EQ(server_->wait_exit(kTransferWait), 0);
        }
    }
    // Starts (or restarts) a client in its own folder and answers its user id.
    std::unique_ptr<TransferClient> start(const char* name, int variant, std::string& uid) {
        auto c = std::make_unique<TransferClient>(dir_ / name, own_loopback_address(variant));
        EXPECT_TRUE(c->next("started"));
        uid = c->user_id();
        EXPECT_EQ(uid.size(), 20u);
        return c;
    }
    void login(TransferClient& c) {
        c.send("login " + server_address_);
        ASSERT_TRUE(c.next("logged_in"));
    }
    // Logs both in and waits until each sees the other online.
    void both_online() {
        login(*a_);
        login(*b_);
        for (TransferClient* c : {a_.get(), b_.get()}) {
            bool seen = false;
            for (int i = 0; i < 10 && !seen; ++i) {
                c->send("users");
                for (auto e = c->next(""); e && e->value("event", "") != "users_end";
                     e = c->next(""))
                    if (e->value("event", "") == "user" &&
                        e->value("user_id", "") == (c == a_.get() ? b_uid_ : a_uid_))
                        seen = true;
                if (!seen)
                    std::this_thread::sleep_for(200ms);
            }
            ASSERT_TRUE(seen);
        }
    }

    std::filesystem::path dir_;
    std::string server_address_, a_uid_, b_uid_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<TransferClient> a_, b_;
};

TEST_F(MessagesE2e, TextAndAttachmentArriveAndAreFiledOnBothSides) {
    a_ = start("a", 31, a_uid_);
    b_ = start("b", 32, b_uid_);
    both_online();

    a_->send("msg-send " + b_uid_ + " \"hello bob\"");
    auto queued = a_->next("msg_queued");
    ASSERT_TRUE(queued);
    auto got = b_->next("msg_received");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value("from", ""), a_uid_);
    EXPECT_EQ(got->value("size", 0), 9);
    EXPECT_TRUE(got->value("verified", false));
    auto delivered = a_->next("msg_delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->value("queue_id", ""), queued->value("queue_id", "x"));
    std::string id = got->value("id", "");
    b_->send("msg-save " + id);
    ASSERT_TRUE(b_->next("msg_saved"));
    b_->send("msg-list " + a_uid_);
    auto filed = b_->next("msg_filed");
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->value("text", ""), "hello bob");
    EXPECT_EQ(filed->value("kind", ""), "received");
    a_->send("msg-list " + b_uid_);
    auto sent = a_->next("msg_filed");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("kind", ""), "sent");
    EXPECT_EQ(sent->value("text", ""), "hello bob");

    // A picture: bob takes alice's attachments unasked, her address being the directory's.
    kavox::ImagePlane bgr(32, 24, 3, 90);
    std::vector<uint8_t> jpeg = kavox::Old_QM_codec().code_rgb(bgr);
    ASSERT_FALSE(jpeg.empty());
    write_bytes(dir_ / "photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    b_->send("accept " + a_uid_);
    ASSERT_TRUE(b_->next("accepted"));
    a_->send("msg-send " + b_uid_ + " \"see the picture\" " + (dir_ / "photo.jpg").string());
    auto pic = b_->next("msg_received");
    ASSERT_TRUE(pic);
    ASSERT_TRUE(a_->next("msg_delivered"));
    std::string name = pic->value("attachment", "");
    ASSERT_EQ(name.size(), 24u);
    EXPECT_EQ(file_bytes(dir_ / "b" / name), std::string(jpeg.begin(), jpeg.end()));
    // The sender's copy lives in the recipient's folder; the queued attachment is gone.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / name));
    std::filesystem::create_directory(dir_ / "export");
    b_->send("msg-export " + pic->value("id", "") + " " + (dir_ / "export").string());
    auto exported = b_->next("msg_exported");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->at("files").size(), 3u);
    EXPECT_EQ(file_bytes(dir_ / "export" / (pic->value("id", "") + ".txt")), "see the picture");
    // The still picture is 160x120 with the small one in its middle; JPEG keeps the grey
    // within a few steps.
    std::string ppm = file_bytes(dir_ / "export" / (pic->value("id", "") + ".ppm"));
    const std::string header = "P6\n160 120\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 160u * 120 * 3);
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    unsigned char middle = static_cast<unsigned char>(ppm[header.size() + (60 * 160 + 80) * 3]);
    EXPECT_NEAR(middle, 90, 6);
}

TEST_F(MessagesE2e, RecipientOfflineAtSendingReceivesOnLogin) {
    a_ = start("a", 33, a_uid_);
    b_ = start("b", 34, b_uid_);
    login(*a_);
    a_->send("msg-send " + b_uid_ + " \"while you were out\"");
    auto failed = a_->next("msg_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("text", ""), "recipient not online");
    EXPECT_TRUE(
        std::filesystem::exists(dir_ / "a" / "outbox" / (failed->value("queue_id", "") + ".q")));
    login(*b_);
    auto got = b_->next("msg_received");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value("from", ""), a_uid_);
    ASSERT_TRUE(a_->next("msg_delivered"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "a" / "outbox"));
}

// An ignoring recipient refuses the message channel "busy": the sender deletes the message.
TEST_F(MessagesE2e, IgnoredSenderIsRefusedAndTheMessageDiscarded) {
    a_ = start("a", 35, a_uid_);
    b_ = start("b", 36, b_uid_);
    both_online();
    b_->send("ignore " + a_uid_);
    ASSERT_TRUE(b_->next("ignored"));
    a_->send("msg-send " + b_uid_ + " \"go away?\"");
    auto failed = a_->next("msg_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("text", ""), "busy");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "a" / "outbox"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "a" / "inprogress"));
    b_->send("msg-inbox");
    ASSERT_TRUE(b_->next("msg_inbox_end"));
    EXPECT_FALSE(b_->saw("msg_received"));
    EXPECT_FALSE(b_->saw("msg"));
    b_->send("unignore " + a_uid_);
    ASSERT_TRUE(b_->next("unignored"));
    a_->send("msg-send " + b_uid_ + " \"and now?\"");
    ASSERT_TRUE(b_->next("msg_received"));
}

// Counts the files with this ending in a client's folder.
size_t files_in(const std::filesystem::path& folder, const std::string& ending) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().string().ends_with(ending))
            ++n;
    return n;
}

// Waits until nothing is queued or being sent in a client's folder.
bool wait_until_sent(const std::filesystem::path& workdir, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (files_in(workdir / "outbox", ".q") + files_in(workdir / "inprogress", ".q") > 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST_F(MessagesE2e, SenderKilledDuringDeliveryDeliversExactlyOnceAfterRestart) {
    a_ = start("a", 37, a_uid_);
    b_ = start("b", 38, b_uid_);
    both_online();
    a_->send("msg-send " + b_uid_ + " \"only once\"");
    ASSERT_TRUE(a_->next("msg_queued"));
    a_->kill();
    a_ = start("a", 37, a_uid_);
    login(*a_);
    // Delivered before the kill or after the restart: either way the outbox empties.
    EXPECT_TRUE(wait_until_sent(dir_ / "a", 10s));
    b_->send("msg-inbox");
    auto msg = b_->next("msg");
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->value("text", ""), "only once");
    ASSERT_TRUE(b_->next("msg_inbox_end"));
    size_t listed = 0;
    for (const auto& e : b_->seen())
        listed += e.value("event", "") == "msg";
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(files_in(dir_ / "b" / "inbox", ".urd"), 1u);
}

// The sender was killed after its attachment arrived and before the record went: the
// recipient holds the file, the sender still has the message queued. The file comes again
// with the same bytes, is taken as received, and the message arrives once, owning it. The
// recording then exports as a WAV file and a PPM picture.
TEST_F(MessagesE2e, AttachmentThatArrivedBeforeAKillIsSentAgainAndTheMessageArrivesOnce) {
    a_ = start("a", 41, a_uid_);
    b_ = start("b", 42, b_uid_);
    login(*a_);
    std::vector<int16_t> tone(640);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>((i % 16) * 500 - 4000);
    std::string recording = header_record() + raw_sound_record(tone, 0) +
                            picture_record(vp8_frames(1, 160, 120)[0], 1040) +
                            raw_sound_record(tone, 2);
    write_bytes(dir_ / "clip.qlm", recording);
    a_->send("msg-send " + b_uid_ + " \"a clip\" " + (dir_ / "clip.qlm").string());
    auto failed = a_->next("msg_failed");
    ASSERT_TRUE(failed);
    std::string name;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "a"))
        if (e.path().extension() == ".qlm")
            name = e.path().filename().string();
    ASSERT_EQ(name.size(), 24u);
    std::filesystem::copy_file(dir_ / "a" / name, dir_ / "b" / name);

    b_->send("accept " + a_uid_);
    ASSERT_TRUE(b_->next("accepted"));
    login(*b_);
    auto got = b_->next("msg_received");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value("attachment", ""), name);
    ASSERT_TRUE(a_->next("msg_delivered"));
    EXPECT_TRUE(wait_until_sent(dir_ / "a", 10s));
    EXPECT_EQ(file_bytes(dir_ / "b" / name), recording);
    b_->send("msg-inbox");
    ASSERT_TRUE(b_->next("msg_inbox_end"));
    size_t listed = 0;
    for (const auto& e : b_->seen())
        listed += e.value("event", "") == "msg";
    EXPECT_EQ(listed, 1u);

    std::string id = got->value("id", "");
    std::filesystem::create_directory(dir_ / "export");
    b_->send("msg-export " + id + " " + (dir_ / "export").string());
    auto exported = b_->next("msg_exported");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->at("files").size(), 3u);
    // Three buffers of 640 samples, the lost middle one silent.
    std::string wav = file_bytes(dir_ / "export" / (id + ".wav"));
    ASSERT_EQ(wav.size(), 44u + 3 * 1280);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The tone's bytes as recorded: the payload of the first sound record.
    std::string tone_bytes = recording.substr(header_record().size() + 4, 1280);
    EXPECT_EQ(wav.substr(44, 1280), tone_bytes);
    EXPECT_EQ(wav.substr(44 + 1280, 1280), std::string(1280, '\0'));
    EXPECT_EQ(wav.substr(44 + 2560, 1280), tone_bytes);
    std::string ppm = file_bytes(dir_ / "export" / (id + "-00001.ppm"));
    const std::string head = "P6\n160 120\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 160u * 120 * 3);
    EXPECT_EQ(ppm.substr(0, head.size()), head);
}

// A hundred messages, the sender killed at a random moment: every message it queued arrives
// once, and nothing else does.
TEST_F(MessagesE2e, HundredMessagesSurviveAKillAtARandomMoment) {
    a_ = start("a", 39, a_uid_);
    b_ = start("b", 40, b_uid_);
    both_online();
    std::mt19937 random(std::random_device{}());
    int kill_after = std::uniform_int_distribution<int>(1, 100)(random);
    std::set<std::string> queued;
    for (int i = 0; i < 100; ++i)
        a_->send("msg-send " + b_uid_ + " m" + std::to_string(i));
    for (int i = 0; i < kill_after; ++i) {
        auto e = a_->next("msg_queued");
        ASSERT_TRUE(e);
    }
    a_->kill();
    // What the queue holds after the kill is what must arrive (a message may have been saved
    // just before its event went out).
    a_ = start("a", 39, a_uid_);
    login(*a_);
    ASSERT_TRUE(wait_until_sent(dir_ / "a", 60s));
    b_->send("msg-inbox");
    std::map<std::string, int> texts;
    for (auto e = b_->next(""); e && e->value("event", "") != "msg_inbox_end"; e = b_->next(""))
        if (e->value("event", "") == "msg")
            ++texts[e->value("text", "")];
    EXPECT_GE(texts.size(), static_cast<size_t>(kill_after)) << "killed after " << kill_after;
    for (const auto& [text, n] : texts)
        EXPECT_EQ(n, 1) << text;
    // The sent copies match what arrived.
    a_->send("msg-list " + b_uid_);
    size_t sent = 0;
    for (auto e = a_->next(""); e && e->value("event", "") != "msg_list_end"; e = a_->next(""))
        sent += e->value("event", "") == "msg_filed";
    EXPECT_EQ(sent, texts.size());
}

} // namespace
