/*
 * Drives the message store through sending and recovery using the shared StoreTest fixture and
 * real files in the working folder. A queued message lives as "<id>.q" in the outbox. Taking it
 * moves the file into the in-progress folder, and it either returns or, once completed, is filed
 * as ".snt" in the recipient's ".usr" folder together with its attachment. Other tests cover files
 * that are unusable when taken, purging, restart recovery after an interrupted run, and which
 * received message owns an attachment that several messages name.
 */
#include <fstream>

#include "messages/message_ids.h"
#include "store_fixture.h"

using namespace kavox;
using namespace kavox::test;

namespace {

class OutboxTest : public StoreTest {
protected:
    // Builds the path "<folder>/<id>.q", where a queued message sits in either the outbox or the
    // in-progress folder.
    static std::string queue_file(const char* folder, const std::string& id) {
        return std::string(folder) + "/" + id + ".q";
    }
};

TEST_F(OutboxTest, QueuedMessageTravelsOutboxInProgressAndIsFiledAsSent) {
    const std::string attachment = "00112233445566778899.qlm";
    // The attachment is created in the working folder, where queue_message is given its bare name.
    std::ofstream(attachment) << "recorded bytes";
    std::optional<std::string> id =
        store().queue_message(vector_of({str(kPeerId)}), "see attached", attachment);
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_id_text(*id));
    EXPECT_TRUE(exists(queue_file(kOutBox, *id)));
    EXPECT_EQ(store().queued(), std::vector<std::string>{*id});

    // Taking for sending moves the file out of the outbox rather than copying it, so the same id
    // cannot be taken twice at once.
    ASSERT_TRUE(store().take_for_sending(*id));
    EXPECT_FALSE(exists(queue_file(kOutBox, *id)));
    EXPECT_TRUE(exists(queue_file(kInProgress, *id)));
    store().return_to_outbox(*id);
    EXPECT_TRUE(exists(queue_file(kOutBox, *id)));

    ASSERT_TRUE(store().take_for_sending(*id));
    // Completing a send removes the in-progress file and the kSentTemp staging file, and moves the
    // attachment. It leaves one ".snt" and one ".qlm" in the peer folder and nothing in the
    // working folder.
    store().complete_send(*id);
    EXPECT_TRUE(store().queued().empty());
    EXPECT_FALSE(exists(queue_file(kInProgress, *id)));
    EXPECT_FALSE(exists(kSentTemp));
    EXPECT_FALSE(exists(attachment));
    ASSERT_EQ(count_files(kPeerFolder, ".snt"), 1u);
    ASSERT_EQ(count_files(kPeerFolder, ".qlm"), 1u);
    auto filed = store().folder_messages(kPeerFolder);
    ASSERT_EQ(filed.size(), 1u);
    // folder_messages maps each filed message to its value. Element [1] is the body, whose [1]
    // holds the text and [2] the attachment name, relative to the peer folder.
    vc copy = filed.begin()->second;
    std::string copy_name(*checked_bytes(copy[1][2]));
    std::ifstream copied(kPeerFolder + "/" + copy_name);
    std::string content;
    std::getline(copied, content);
    EXPECT_EQ(content, "recorded bytes");
    EXPECT_EQ(*checked_bytes(copy[1][1]), "see attached");
}

// On queueing, the own name is cut to 20 bytes and the description to 50, while the first name is
// kept whole. Element [3] carries these card fields.
TEST_F(OutboxTest, RecordFieldsAndCardCuts) {
    OwnUser own = store().own();
    own.name = std::string(30, 'n');
    own.description = std::string(60, 'd');
    own.first_name = "Ann";
    store().set_own(own);
    auto id = store().queue_message(vector_of({str(kPeerId)}), "hi", "");
    ASSERT_TRUE(id);
    vc m;
    // load_value_file returns 1 on success, which these tests rely on throughout.
    ASSERT_EQ(load_value_file(m, queue_file(kOutBox, *id)), 1);
    ASSERT_TRUE(is_well_formed(m));
    EXPECT_EQ(*checked_bytes(m[3][0]), std::string(20, 'n'));
    EXPECT_EQ(*checked_bytes(m[3][1]), std::string(50, 'd'));
    EXPECT_EQ(*checked_bytes(m[3][2]), "Ann");
    // The body's sender is the own id. With no attachment, the attachment slot and element [2]
    // stay nil, and [1][3] is a six-number vector shaped like hand_message's.
    EXPECT_EQ(*checked_bytes(m[1][0]), kOwnId);
    EXPECT_TRUE(m[1][2].is_nil());
    EXPECT_TRUE(m[2].is_nil());
    EXPECT_EQ(m[1][3].num_elems(), 6);
}

// There are three kinds of bad queue file: bytes that are not a value, a value that is not a
// message, and a message naming an attachment that does not exist. Each is deleted on take and
// never reaches the in-progress folder.
TEST_F(OutboxTest, UnusableQueueFilesAreDeletedWhenTaken) {
    std::string corrupt = "11111111111111111111";
    std::ofstream(queue_file(kOutBox, corrupt)) << "not a value";
    std::string bogus = "22222222222222222222";
    save_value_file(vector_of({vc(1)}), queue_file(kOutBox, bogus));
    std::string orphan = "33333333333333333333";
    save_value_file(hand_message(kPeerId, kOwnId, "x", vc("44444444444444444444.qlm")),
                    queue_file(kOutBox, orphan));
    for (const std::string& id : {corrupt, bogus, orphan}) {
        EXPECT_FALSE(store().take_for_sending(id)) << id;
        EXPECT_FALSE(exists(queue_file(kOutBox, id)));
        EXPECT_FALSE(exists(queue_file(kInProgress, id)));
    }
    // An id that contains a path is refused outright.
    EXPECT_FALSE(store().take_for_sending("../../etc/passwd"));
}

TEST_F(OutboxTest, PurgeEmptiesMessagesThatWereInProgress) {
    auto a = store().queue_message(vector_of({str(kPeerId)}), "a", "");
    auto b = store().queue_message(vector_of({str(kPeerId)}), "b", "");
    // Message b is in progress when the purge runs, so the purge must clear both folders.
    ASSERT_TRUE(store().take_for_sending(*b));
    store().purge_outbox();
    EXPECT_EQ(count_files(kOutBox, ".q"), 0u);
    EXPECT_EQ(count_files(kInProgress, ".q"), 0u);
}

TEST_F(OutboxTest, QueueingFailsWhenTheFolderCannotTakeIt) {
    // The fourth argument picks the folder. With a folder that does not exist, no id is returned.
    EXPECT_FALSE(store().queue_message(vector_of({str(kPeerId)}), "a", "", "no-such-folder"));
}

// A start after a kill: sends in progress go back to the outbox, a delivered message caught
// while filing is filed, and the inbox keeps what is good.
TEST_F(OutboxTest, StartUpRecovery) {
    std::string interrupted = "55555555555555555555";
    // A file left in the in-progress folder stands for a send cut short, and start-up must put it
    // back in the outbox.
    save_value_file(hand_message(kPeerId, kOwnId, "again"), queue_file(kInProgress, interrupted));
    // A copy left in kSentTemp stands for a delivered message caught while being filed.
    save_value_file(hand_message(kPeerId, kOwnId, "delivered"), kSentTemp);
    // The killed run had filed one copy already, and another message to the same user.
    std::filesystem::create_directory(kPeerFolder);
    // The already-filed copy has the same stamp as the kSentTemp one, and the ".snt" count of 2
    // shows that recovery did not file it a second time. The "other" message has a different stamp
    // and must not be taken for it.
    save_value_file(hand_message(kPeerId, kOwnId, "delivered"),
                    kPeerFolder + "/aaaaaaaaaaaaaaaaaaaa.snt");
    save_value_file(hand_message(kPeerId, kOwnId, "other", vc(), "other-stamp!"),
                    kPeerFolder + "/bbbbbbbbbbbbbbbbbbbb.snt");

    vc good = hand_message(kOwnId, kPeerId, "keep me");
    // An inbox file's id field (element 2) matches its file name. The "renamed" case breaks this
    // with a path and is deleted.
    good.put(2) = str("66666666666666666666");
    save_value_file(good, std::string(kInbox) + "/66666666666666666666.urd");
    vc misdelivered = hand_message(kPeerId, kPeerId, "not mine");
    misdelivered.put(2) = str("77777777777777777777");
    save_value_file(misdelivered, std::string(kInbox) + "/77777777777777777777.urd");
    save_value_file(vector_of({vc(1)}), std::string(kInbox) + "/88888888888888888888.urd");
    vc renamed = hand_message(kOwnId, kPeerId, "id and name differ");
    renamed.put(2) = str("../../../etc/passwd");
    save_value_file(renamed, std::string(kInbox) + "/99999999999999999999.urd");

    // reset followed by start stands in for a fresh run that reads the folders left behind.
    store().reset();
    OwnUser own;
    own.id = kOwnId;
    store().start(own, &peers);

    EXPECT_TRUE(exists(queue_file(kOutBox, interrupted)));
    EXPECT_FALSE(exists(queue_file(kInProgress, interrupted)));
    EXPECT_FALSE(exists(kSentTemp));
    EXPECT_EQ(count_files(kPeerFolder, ".snt"), 2u);
    EXPECT_TRUE(exists(std::string(kInbox) + "/66666666666666666666.urd"));
    EXPECT_FALSE(exists(std::string(kInbox) + "/77777777777777777777.urd"));
    EXPECT_FALSE(exists(std::string(kInbox) + "/88888888888888888888.urd"));
    EXPECT_FALSE(exists(std::string(kInbox) + "/99999999999999999999.urd"));
    ASSERT_EQ(store().inbox_index().size(), 1u);
    EXPECT_EQ(*checked_bytes(store().inbox_index()[0][2]), "66666666666666666666");
    // Reloading again indexes the same message once.
    store().reload_inbox();
    EXPECT_EQ(store().inbox_index().size(), 1u);
    // Lists are created empty when missing.
    for (const char* list : {"ignore", "accept", "timing", "noise", "pals"})
        EXPECT_TRUE(exists(list)) << list;
}

TEST_F(OutboxTest, ForgettingDeletesOnlyAnAttachmentNoOtherMessageNames) {
    const std::string shared = "abababababababababab.qlm";
    const std::string alone = "cdcdcdcdcdcdcdcdcdcd.qlm";
    std::ofstream(shared) << "s";
    std::ofstream(alone) << "a";
    FakeLink link;
    // The stamps differ, so no message is dropped as a resend. Message one is the first to name
    // the shared file.
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "one", vc(shared), "stamp-one..."));
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "two", vc(shared), "stamp-two..."));
    store().receive_direct(&link,
                           hand_message(kOwnId, kPeerId, "three", vc(alone), "stamp-three."));
    ASSERT_EQ(store().inbox_index().size(), 3u);
    // The second message named a file the first holds: it does not own it.
    const std::vector<vc> summaries = store().inbox_index();
    // Copying the summaries first keeps the loop stable while forget_message changes the index.
    for (const vc& summary : summaries) {
        std::string id(*checked_bytes(summary[2]));
        store().forget_message(id);
    }
    EXPECT_FALSE(exists(alone));
    EXPECT_FALSE(exists(shared));
    EXPECT_EQ(count_files(kInbox, ".urd"), 0u);
}

TEST_F(OutboxTest, SharedAttachmentSurvivesForgettingTheOtherMessage) {
    const std::string shared = "abababababababababab.qlm";
    std::ofstream(shared) << "s";
    FakeLink link;
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "one", vc(shared), "stamp-one..."));
    std::string first(*checked_bytes(store().inbox_index()[0][2]));
    // Filing the first message before the second arrives leaves the shared file attached to the
    // filed copy. Forgetting the second message must not delete it, and only deleting the filed
    // first message does.
    ASSERT_TRUE(store().file_received(first));
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "two", vc(shared), "stamp-two..."));
    std::string second(*checked_bytes(store().inbox_index()[1][2]));
    store().forget_message(second);
    EXPECT_TRUE(exists(shared));
    EXPECT_TRUE(store().delete_message(kPeerFolder, first));
    EXPECT_FALSE(exists(shared));
}

} // namespace
