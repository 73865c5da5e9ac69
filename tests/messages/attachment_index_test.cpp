#include <filesystem>
#include <fstream>

#include "messages/store_files.h"
#include "store_fixture.h"

using namespace kavox;
using namespace kavox::test;

namespace {

const std::string kShared = "00112233445566778899.qlm";
const std::string kOtherPeer = std::string("\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9", 10);
const std::string kOtherFolder = "b0b1b2b3b4b5b6b7b8b9.usr";

class AttachmentIndexTest : public StoreTest {
protected:
    // A received message as an earlier run filed it.
    static void file_by_hand(const std::string& folder, const std::string& id,
                             const std::string& from, const std::string& stamp) {
        std::filesystem::create_directory(folder);
        vc m = hand_message(kOwnId, from, "filed", str(kShared), stamp);
        m.put(kMsgId) = str(id);
        ASSERT_EQ(save_value_file(m, folder + "/" + id + kReceivedEnding), 1);
    }
    // Restarts the store on what is on disk.
    void restart() {
        store().reset();
        OwnUser own;
        own.id = kOwnId;
        store().start(own, &peers);
    }
    std::string receive(const vc& m) {
        FakeLink link;
        EXPECT_EQ(store().receive_direct(&link, m), 1);
        EXPECT_EQ(link.replies, std::vector<std::string>{"ok"});
        return std::string(*checked_bytes(store().inbox_index().back()[2]));
    }
};

// Records kept from earlier runs name one file: each delete keeps it while another record
// still names it, and the last one takes it.
TEST_F(AttachmentIndexTest, DeleteKeepsAFileAnotherMessageNames) {
    std::ofstream(kShared) << "recorded";
    file_by_hand(kPeerFolder, "aaaaaaaaaaaaaaaaaaaa", kPeerId, "stamp-one---");
    file_by_hand(kOtherFolder, "bbbbbbbbbbbbbbbbbbbb", kOtherPeer, "stamp-two---");
    restart();

    ASSERT_TRUE(store().delete_message(kPeerFolder, "aaaaaaaaaaaaaaaaaaaa"));
    EXPECT_TRUE(exists(kShared));
    ASSERT_TRUE(store().delete_message(kOtherFolder, "bbbbbbbbbbbbbbbbbbbb"));
    EXPECT_FALSE(exists(kShared));
}

// A new message naming a file a filed one holds does not get it, so forgetting the new
// message leaves the file; deleting the correspondent gives it up.
TEST_F(AttachmentIndexTest, ANewMessageNeverTakesAFiledMessagesFile) {
    std::ofstream(kShared) << "recorded";
    file_by_hand(kOtherFolder, "bbbbbbbbbbbbbbbbbbbb", kOtherPeer, "stamp-two---");
    restart();

    std::string id = receive(hand_message(kOwnId, kPeerId, "mine now?", str(kShared)));
    EXPECT_EQ(attachment_of(store().received().at(id)), std::nullopt);
    store().forget_message(id);
    EXPECT_TRUE(exists(kShared));

    // The same in the inbox: kept there, the name still counts after a restart.
    id = receive(hand_message(kOwnId, kPeerId, "inbox", str("aabbccddeeff00112233.qlm")));
    std::ofstream("aabbccddeeff00112233.qlm") << "inbox bytes";
    restart();
    std::string later = receive(
        hand_message(kOwnId, kPeerId, "later", str("aabbccddeeff00112233.qlm"), "other-stamp!"));
    EXPECT_EQ(attachment_of(store().received().at(later)), std::nullopt);
    store().forget_message(later);
    EXPECT_TRUE(exists("aabbccddeeff00112233.qlm"));
    store().forget_message(id);
    EXPECT_FALSE(exists("aabbccddeeff00112233.qlm"));

    ASSERT_TRUE(store().delete_user(kOtherFolder));
    id = receive(hand_message(kOwnId, kPeerId, "now free", str(kShared), "third-stamp!"));
    EXPECT_EQ(attachment_of(store().received().at(id)), kShared);
}

// The attachment of an interrupted delivery arrived, the record did not: when the record
// comes with the resent file, the message owns the file, and deleting it takes the file.
TEST_F(AttachmentIndexTest, AnAttachmentNoMessageNamesYetGoesToTheFirstRecordNamingIt) {
    std::ofstream(kShared) << "arrived before the sender was killed";
    std::string id = receive(hand_message(kOwnId, kPeerId, "here it is", str(kShared)));
    EXPECT_EQ(attachment_of(store().received().at(id)), kShared);
    ASSERT_TRUE(store().file_received(id));
    ASSERT_TRUE(store().delete_message(kPeerFolder, id));
    EXPECT_FALSE(exists(kShared));
}

// A peer's record may name the file of a message of ours still waiting to go out: the
// received message does not get it, so forgetting it leaves our file, queued or in progress.
TEST_F(AttachmentIndexTest, APeerNeverTakesTheFileOfAMessageWaitingToGoOut) {
    const std::string ours = "ccddeeff001122334455.qlm";
    std::ofstream(ours) << "our recording";
    auto queued = store().queue_message(vector_of({str(kPeerId)}), "for you", ours);
    ASSERT_TRUE(queued);
    auto peer_names_ours = [&](const char* stamp) {
        std::string id = receive(hand_message(kOwnId, kPeerId, "mine?", str(ours), stamp));
        EXPECT_EQ(attachment_of(store().received().at(id)), std::nullopt);
        store().forget_message(id);
        EXPECT_TRUE(exists(ours));
    };
    peer_names_ours("first-stamp!");
    ASSERT_TRUE(store().take_for_sending(*queued));
    peer_names_ours("other-stamp!");
}

} // namespace
