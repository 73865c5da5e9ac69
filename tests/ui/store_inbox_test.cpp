/*
 * Checks the message store's inbox view. Two direct messages leave it non-empty and unviewed.
 * Saving all moves them into the sender's folder as received files. Discarding then removes a
 * later inbox file and leaves the saved ones alone.
 */
#include <gtest/gtest.h>

#include "tests/messages/store_fixture.h"
#include "ui/store_inbox.h"

namespace kavox::test {
namespace {

class StoreInboxTest : public StoreTest {
protected:
    // Delivers one direct message from the peer to us through a throwaway link; receive_direct
    // must report 1 for the test to continue.
    void receive(const std::string& text, const std::string& stamp) {
        FakeLink link;
        ASSERT_EQ(store().receive_direct(&link, hand_message(kOwnId, kPeerId, text, vc(), stamp)),
                  1);
    }
};

TEST_F(StoreInboxTest, SaveFilesUnderTheSenderAndDiscardEmptiesTheInbox) {
    peers.addresses[kPeerId] = "127.0.0.9";
    InboxAccess inbox = message_store_inbox();
    EXPECT_EQ(inbox.count(), 0u);
    EXPECT_FALSE(inbox.has_unviewed());
    receive("first", "stamp-one---");
    receive("second", "stamp-two---");
    EXPECT_EQ(inbox.count(), 2u);
    EXPECT_TRUE(inbox.has_unviewed());

    inbox.save_all();
    EXPECT_EQ(count_files(kPeerFolder, kReceivedEnding), 2u);
    EXPECT_EQ(count_files(kInbox, kInboxEnding), 0u);

    receive("third", "stamp-three-");
    ASSERT_EQ(count_files(kInbox, kInboxEnding), 1u);
    inbox.discard_all();
    EXPECT_EQ(count_files(kInbox, kInboxEnding), 0u);
    EXPECT_EQ(count_files(kPeerFolder, kReceivedEnding), 2u);
    EXPECT_EQ(inbox.count(), 0u);
    EXPECT_FALSE(inbox.has_unviewed());
}

} // namespace
} // namespace kavox::test
