#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "messages/message_ids.h"
#include "messages/old_client_dialogue.h"
#include "server/id_forms.h"
#include "tests/messages/store_fixture.h"

namespace kavox::test {
namespace {

// Older id 12345 as a user id, worked out by hand from the conversion's words.
const std::string kOldSender = std::string("\x06\x07\x20", 3) + std::string(7, '\0');

class FakeOldLink : public OldClientLink {
public:
    std::vector<std::string> sent;
    bool closed = false;
    std::string host = "127.0.0.9";

    std::string peer_uid() const override { return {}; }
    std::string peer_host() const override { return host; }
    void close() override { closed = true; }
    void linger(uint32_t) override {}
    void send_record(const std::string& record) override { sent.push_back(record); }
};

class OldDialogueTest : public StoreTest {
protected:
    // The bytes as an older client writes them, cut at every "<E>" as the channel does.
    void feed(OldClientDialogue& d, const std::string& wire) {
        size_t from = 0;
        for (size_t at; (at = wire.find("<E>", from)) != std::string::npos; from = at + 3)
            d.take(link, std::string_view(wire).substr(from, at - from));
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static size_t pictures_on_disk() { return count_files(".", ".jpg"); }

    FakeOldLink link;
    std::vector<std::pair<std::string, std::string>> seen;
    OldClientDialogue receiver{
        [this](const std::string& uid, const std::string& host) { seen.emplace_back(uid, host); }};
};

const char* const kHello = "MSR;12345;<E>MSB;12345;Ann;ann@example.org;Oslo;00:00:00;hello;<E>";

TEST_F(OldDialogueTest, PictureAndTextMessageIsFiledWithThePictureWhole) {
    // The picture holds "<E>" in the middle, twice in a row, and at its very end.
    const char bytes[] = "\xff\xd8 jpeg<E>x<E><E>\0;;y<E>";
    std::string picture(bytes, sizeof bytes - 1);
    feed(receiver, std::string(kHello) + "MDI;" + std::to_string(picture.size()) + ";" + picture +
                       ";<E>MSE;<E>");
    EXPECT_EQ(link.sent, (std::vector<std::string>{"MRA;2;", "MRN;", "MRN;"}));
    EXPECT_TRUE(link.closed);
    ASSERT_EQ(store().received().size(), 1u);
    const auto& [id, message] = *store().received().begin();
    EXPECT_EQ(sender_of(message), kOldSender);
    EXPECT_EQ(text_of(message), "hello");
    vc card = message[kMsgCard];
    EXPECT_EQ(card[0].peek_text(), "Ann");
    EXPECT_EQ(card[1].peek_text(), "OLD KAVOX user");
    EXPECT_EQ(card[2].peek_text(), "Oslo");
    std::optional<std::string> name = attachment_of(message);
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->ends_with(".jpg"));
    EXPECT_EQ(read_file(*name), picture);
    EXPECT_TRUE(exists(std::string(kInbox) + "/" + id + kInboxEnding));
    // The sender had no address anywhere: the connection's is noted.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{kOldSender, "127.0.0.9"}}));
}

TEST_F(OldDialogueTest, TextOnlyMessageIsFiledAtItsEnd) {
    feed(receiver, std::string(kHello) + "MSE;<E>");
    EXPECT_EQ(link.sent, (std::vector<std::string>{"MRA;2;", "MRN;"}));
    EXPECT_TRUE(link.closed);
    ASSERT_EQ(store().received().size(), 1u);
    EXPECT_EQ(text_of(store().received().begin()->second), "hello");
    EXPECT_FALSE(attachment_of(store().received().begin()->second));
}

TEST_F(OldDialogueTest, IgnoredSenderIsRefusedAndNothingFiled) {
    store().ignore(kOldSender);
    feed(receiver, std::string(kHello) + "MDI;3;abc;<E>MSE;<E>");
    EXPECT_EQ(link.sent, std::vector<std::string>{"MRD;"});
    EXPECT_TRUE(store().received().empty());
    EXPECT_EQ(pictures_on_disk(), 0u);
    EXPECT_TRUE(seen.empty());
}

// Records out of turn or out of bounds change nothing, and what follows them still reads.
TEST_F(OldDialogueTest, RecordsOutOfTurnOrBoundsAreIgnored) {
    const char* const cases[] = {
        "MDI;3;abc;<E>",          // a picture before any message
        "MSB;1;a;b;c;d;text;<E>", // a message before its sender
        "MSR;524288;<E>",         // an id of 20 bits
        "MSR;12a;<E>",            // not a number
        "MSR;<E>",                // no id at all
        "XY<E>",                  // too short for a command
        "MRN;<E>MRA;2;<E>",       // a sender's answers, but nothing to send
    };
    for (const char* wire : cases) {
        FakeOldLink fresh;
        link = fresh;
        OldClientDialogue d;
        feed(d, wire);
        EXPECT_TRUE(link.sent.empty()) << wire;
        EXPECT_FALSE(link.closed) << wire;
    }
    // After an MSR, a picture without a message is still nothing; lengths that are not
    // digits, or over 1 MiB, are not pictures and leave no bytes waiting.
    feed(receiver, "MSR;12345;<E>MDI;3;abc;<E>MSB;12345;A;e;L;00:00:00;kept;<E>MDI;abc;xyz;<E>"
                   "MDI;-1;<E>MDI;1048577;x;<E>MDI;3 ;abc;<E>MSE;<E>");
    EXPECT_EQ(link.sent, (std::vector<std::string>{"MRA;2;", "MRN;"}));
    ASSERT_EQ(store().received().size(), 1u);
    EXPECT_EQ(text_of(store().received().begin()->second), "kept");
    EXPECT_EQ(pictures_on_disk(), 0u);
}

// A declared length is never taken as given: bytes that do not come are not made up, and a
// picture is cut at its length.
TEST_F(OldDialogueTest, PictureIsNeverLargerThanTheBytesThatCame) {
    feed(receiver, std::string(kHello) + "MDI;100;only a few<E>");
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_TRUE(store().received().empty());
    EXPECT_EQ(pictures_on_disk(), 0u);

    OldClientDialogue second;
    link = FakeOldLink();
    feed(second, std::string(kHello) + "MDI;4;abcdefgh;<E>MSE;<E>");
    ASSERT_EQ(store().received().size(), 1u);
    EXPECT_EQ(read_file(*attachment_of(store().received().begin()->second)), "abcd");
    // Empty pieces count as the "<E>" between them, and only up to the length.
    store().forget_message(store().received().begin()->first);
    OldClientDialogue third;
    std::string wire = std::string(kHello) + "MDI;7;a";
    for (int i = 0; i < 1000; ++i)
        wire += "<E>";
    feed(third, wire + "MSE;<E>");
    ASSERT_EQ(store().received().size(), 1u);
    EXPECT_EQ(read_file(*attachment_of(store().received().begin()->second)), "a<E><E>");
}

// An older client's claim never moves where a user known to the directory is reached.
TEST_F(OldDialogueTest, SenderKnownElsewhereKeepsItsAddress) {
    peers.addresses[kOldSender] = "10.1.2.3";
    feed(receiver, "MSR;12345;<E>");
    EXPECT_EQ(link.sent, std::vector<std::string>{"MRA;2;"});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(store().online_address(kOldSender), "10.1.2.3");
}

TEST_F(OldDialogueTest, SendingSideAnswersTheRecipientsTurns) {
    struct Case {
        std::string picture;
        std::string replies; // what the older client says
        std::vector<std::string> sent;
        std::optional<bool> done;
    };
    const std::string msb = "MSB;8216;Me;me@example.org;Here;00:00:00;hi there;";
    const Case cases[] = {
        {"", "MRA;2;<E>MRN;<E>", {msb, "MSE;"}, true},
        {"a<E>;", "MRA;2;<E>MRN;<E>MRN;<E>", {msb, "MDI;5;a<E>;;", "MSE;"}, true},
        {"pic", "MRD;<E>", {}, false},
        {"pic", "MRA;2;<E>MRD;<E>", {msb}, false},
        // An answer out of turn is not a request for the message.
        {"", "MRN;<E>", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        link = FakeOldLink();
        std::optional<bool> done;
        OldClientDialogue::Outgoing out{{"8216", "Me", "me@example.org", "He;re", "hi; there<E>"},
                                        c.picture,
                                        [&done](bool sent) { done = sent; }};
        OldClientDialogue sender(std::move(out), {});
        feed(sender, c.replies);
        EXPECT_EQ(link.sent, c.sent) << c.replies;
        EXPECT_EQ(done, c.done) << c.replies;
    }
}

} // namespace
} // namespace kavox::test
