/*
 * Tests receive_direct, the handling of a message that a peer delivers over a direct channel,
 * through the FakeLink and FakePeers fakes. A table walks the numbered acceptance steps. For each
 * rejection it records the return value, the words replied on the link, whether the link closed,
 * which counter rose and whether anything was stored. The remaining tests follow an accepted
 * message into the inbox index, the sender's folder and the known-user list. They also cover
 * no_cache lingering, sender addresses that cannot be verified, purging an invalid sender,
 * dropping resends, keeping message text out of the log, and rebuilding the user list after a
 * restart.
 */
#include <fstream>

#include "core/kt_log.h"
#include "messages/message_ids.h"
#include "store_fixture.h"

using namespace kavox;
using namespace kavox::test;

namespace {

// One row per step. A result of 1 means the channel carries on and -1 means the delivery was
// refused outright. The number that begins each name is the step that decides the row.
struct Case {
    const char* name;
    std::function<vc()> message;
    std::function<void(MessageStore&, FakeLink&)> prepare;
    int result;
    std::vector<std::string> replies;
    const char* counter; // incremented once, or nullptr
    bool stored;         // an inbox file and a summary exist afterwards
    // Only a message addressed to someone else closes the link, with no reply at all. The other
    // rejections still reply "ok".
    bool closed = false;
};

class ReceiveDirectTest : public StoreTest {};

TEST_F(ReceiveDirectTest, StepsTable) {
    auto good = [] { return hand_message(kOwnId, kPeerId, "hello there"); };
    auto nothing = [](MessageStore&, FakeLink&) {};
    const std::vector<Case> cases = {
        {"1 not a vector", [] { return vc("junk"); }, nothing, 1, {"ok"}, nullptr, false},
        {"1 short sender",
         [] { return hand_message(kOwnId, "short", "x"); },
         nothing,
         1,
         {"ok"},
         nullptr,
         false},
        {"1 attachment with a path",
         [] { return hand_message(kOwnId, kPeerId, "x", vc("../0123456789abcdef0123.qlm")); },
         nothing,
         1,
         {"ok"},
         nullptr,
         false},
        {"1 a number", [] { return vc(5); }, nothing, 1, {"ok"}, nullptr, false},
        {"2 addressed to someone else",
         [] { return hand_message(kPeerId, kPeerId, "not yours"); },
         nothing,
         -1,
         {},
         "DR_bad_uid",
         false,
         true},
        {"3 sender is not the channel's peer",
         good,
         [](MessageStore&, FakeLink& l) { l.uid = std::string(10, 'z'); },
         1,
         {"ok"},
         "DR_bad_uid2",
         false},
        {"4 other rating with the filter on",
         good,
         [](MessageStore& s, FakeLink&) {
             // Setting a rating that differs from the message's ("a" in hand_message) with the
             // filter on makes step 4 refuse the message, yet the sender still hears "ok".
             OwnUser o = s.own();
             o.rating = "g";
             o.rating_filter = true;
             s.set_own(o);
         },
         -1,
         {"ok"},
         "DR_bad_rating",
         false},
        {"6 ignored sender",
         good,
         [](MessageStore& s, FakeLink&) { s.ignore(kPeerId); },
         1,
         {"ok"},
         "DR_bad_ignored",
         false},
        {"9 stored", good, nothing, 1, {"ok"}, "DR_ok", true},
        {"9 inbox unwritable",
         good,
         [](MessageStore&, FakeLink&) {
             // Replacing the inbox folder with an ordinary file makes the store step fail, and the
             // link is told "store failed".
             std::filesystem::remove_all(kInbox);
             std::ofstream(kInbox) << "in the way";
         },
         1,
         {"store failed"},
         "DR_store_failed",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole table runs inside one test, so the fixture's SetUp and TearDown are called by
        // hand to restart the store for each row.
        SetUp();
        FakeLink link;
        c.prepare(store(), link);
        // Reading the counter first means the check is for a rise of exactly one, whatever earlier
        // rows or starts left behind.
        int before = c.counter ? store().counter(c.counter) : 0;
        EXPECT_EQ(store().receive_direct(&link, c.message()), c.result);
        EXPECT_EQ(link.replies, c.replies);
        EXPECT_EQ(link.closed, c.closed);
        if (c.counter) {
            EXPECT_EQ(store().counter(c.counter), before + 1);
        }
        EXPECT_EQ(count_files(kInbox, ".urd"), c.stored ? 1u : 0u);
        EXPECT_EQ(store().inbox_index().size(), c.stored ? 1u : 0u);
        TearDown();
        // Each case starts from an empty working folder.
        for (const auto& e : std::filesystem::directory_iterator("."))
            std::filesystem::remove_all(e.path());
    }
}

// Steps 5, 7, 8 and 9 on an accepted message: id, receipt time, summary, known user,
// information request, folder and the address recorded only for a verified source.
TEST_F(ReceiveDirectTest, AcceptedMessageIsIndexedAndFiledUnderItsId) {
    peers.addresses[kPeerId] = "127.0.0.9";
    FakeLink link;
    vc m = hand_message(kOwnId, kPeerId, "hello there");
    ASSERT_EQ(store().receive_direct(&link, m), 1);
    ASSERT_EQ(store().inbox_index().size(), 1u);
    vc summary = store().inbox_index()[0];
    std::string id(*checked_bytes(summary[2]));
    EXPECT_TRUE(is_id_text(id));
    EXPECT_EQ(*checked_bytes(summary[0]), kPeerId);
    // Summary [1] is the text length: "hello there" is 11 bytes. [0] is the sender and [2] the new
    // id under which the inbox file is named.
    EXPECT_EQ(*checked_int(summary[1]), 11);
    EXPECT_EQ(*checked_bytes(summary[5]), "t");
    EXPECT_EQ(*checked_bytes(summary[6]), "a");
    EXPECT_TRUE(exists(std::string(kInbox) + "/" + id + ".urd"));
    vc saved;
    ASSERT_EQ(load_value_file(saved, std::string(kInbox) + "/" + id + ".urd"), 1);
    EXPECT_GT(*checked_int(saved[5][0]), 1700000000);
    // saved[5] is filled on receipt: [0] is the receipt time and [1] stays nil when the link's
    // host matches the directory's address for the sender.
    EXPECT_TRUE(saved[5][1].is_nil()); // verified: no marker
    EXPECT_TRUE(store().known_users().count(kPeerId));
    // Receiving from a user for the first time queues one information fetch, which FakePeers holds
    // until answer_all.
    EXPECT_EQ(peers.fetched, std::vector<std::string>{kPeerId});
    EXPECT_TRUE(std::filesystem::is_directory(kPeerFolder));
    EXPECT_EQ(store().online_address(kPeerId), "127.0.0.9");
    EXPECT_EQ(store().new_messages().size(), 1u);
    // Without no_cache the link is never asked to linger.
    EXPECT_EQ(link.lingered, 0u);
}

// With "no_cache" the channel closes 30 s after the message; the "ok" goes out alone, as
// a "<<drop>>" behind it would close the connection before the sender read the "ok".
TEST_F(ReceiveDirectTest, NoCacheLingersInsteadOfDropping) {
    OwnUser o = store().own();
    o.no_cache = true;
    store().set_own(o);
    FakeLink link;
    ASSERT_EQ(store().receive_direct(&link, hand_message(kOwnId, kPeerId, "hi")), 1);
    EXPECT_EQ(link.replies, std::vector<std::string>{"ok"});
    // 30000 ms is the 30 s of lingering, and replies holds only the "ok".
    EXPECT_EQ(link.lingered, 30000u);
}

TEST_F(ReceiveDirectTest, ClaimedIdFromAnotherAddressIsFiledUnverified) {
    peers.addresses[kPeerId] = "127.0.0.9";
    FakeLink link;
    link.host = "127.0.0.66";
    ASSERT_EQ(store().receive_direct(&link, hand_message(kOwnId, kPeerId, "trust me")), 1);
    vc summary = store().inbox_index().at(0);
    vc saved;
    ASSERT_EQ(load_value_file(saved, std::string(kInbox) + "/" +
                                         std::string(*checked_bytes(summary[2])) + ".urd"),
              1);
    // The link's host differs from the directory's address, so the saved copy carries the
    // kUnverified marker.
    EXPECT_EQ(*checked_bytes(saved[5][1]), kUnverified);
    // The directory's address still stands; the claimed id did not move it.
    EXPECT_EQ(store().online_address(kPeerId), "127.0.0.9");
    peers.addresses.clear();
    // online_address follows the directory only. Once the directory's entries are cleared, the
    // unverified link host is not offered in their place.
    EXPECT_EQ(store().online_address(kPeerId), std::nullopt);
}

// The directory answers that the sender is no user: its messages leave the inbox and its
// folder is set aside as ".bog" (an empty one is removed).
TEST_F(ReceiveDirectTest, InvalidSenderIsPurged) {
    FakeLink link;
    ASSERT_EQ(store().receive_direct(&link, hand_message(kOwnId, kPeerId, "who am i")), 1);
    ASSERT_EQ(count_files(kInbox, ".urd"), 1u);
    ASSERT_TRUE(exists(kPeerFolder + "/info"));
    // The verdict is read when the fetch is answered, so setting it after the receive still
    // applies to the pending fetch.
    peers.reply_verdict = vc("invalid");
    peers.answer_all();
    EXPECT_EQ(count_files(kInbox, ".urd"), 0u);
    EXPECT_TRUE(store().inbox_index().empty());
    EXPECT_FALSE(exists(kPeerFolder));
    // The sender's folder is renamed from ".usr" to ".bog" with its info file kept, and its inbox
    // messages are removed.
    EXPECT_TRUE(exists(kPeerHex + ".bog/info"));
}

TEST_F(ReceiveDirectTest, ResentMessageIsKeptOnce) {
    FakeLink link;
    vc m = hand_message(kOwnId, kPeerId, "once", vc(), "same-stamp!!");
    ASSERT_EQ(store().receive_direct(&link, m), 1);
    // The same stamp from the same sender marks a resend. It is answered "ok" again but stored
    // only once.
    ASSERT_EQ(
        store().receive_direct(&link, hand_message(kOwnId, kPeerId, "once", vc(), "same-stamp!!")),
        1);
    EXPECT_EQ(link.replies, (std::vector<std::string>{"ok", "ok"}));
    EXPECT_EQ(count_files(kInbox, ".urd"), 1u);
    // Filed meanwhile: still recognised.
    std::string id(*checked_bytes(store().inbox_index()[0][2]));
    // file_received moves the inbox copy into the sender's folder as ".bod". A resend after that
    // is still recognised, and no new inbox file appears.
    ASSERT_TRUE(store().file_received(id));
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "once", vc(), "same-stamp!!"));
    EXPECT_EQ(count_files(kInbox, ".urd"), 0u);
    EXPECT_EQ(count_files(kPeerFolder, ".bod"), 1u);
}

TEST_F(ReceiveDirectTest, MessageTextNeverReachesTheLog) {
    core_log().open("quelm.log");
    FakeLink link;
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "secret-words-here"));
    core_log().close();
    std::ifstream log("quelm.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("GOT DIRECT from " + kPeerHex), std::string::npos);
    // The log names the sender in hex and gives the text length, 17 bytes for "secret-words-here",
    // but never the text itself.
    EXPECT_NE(all.find("text 17 bytes"), std::string::npos);
    EXPECT_EQ(all.find("secret-words-here"), std::string::npos);
}

} // namespace

// Each new sender gets one entry in the user list, in folder name order, and the directory's
// information replaces it; a fresh start reads the same list from the folders.
TEST_F(ReceiveDirectTest, UserListHoldsOneEntryPerSenderInFolderOrder) {
    // A second sender with its own link uid. Its folder name "1011…" sorts before "a0a1…", so it
    // comes first in the list.
    const std::string other = std::string("\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 10);
    for (const std::string& sender : {kPeerId, other}) {
        FakeLink link;
        link.uid = sender;
        ASSERT_EQ(store().receive_direct(&link, hand_message(kOwnId, sender, "hi")), 1);
    }
    auto listed = [&] {
        std::vector<std::pair<std::string, std::string>> entries; // folder, name
        for (const vc& user : store().user_list())
            entries.emplace_back(*checked_bytes(user[0]), *checked_bytes(user[1][1]));
        return entries;
    };
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const std::string other_folder = "10111213141516171819.usr";
    EXPECT_EQ(listed(), (Entries{{other_folder, "Pat"}, {kPeerFolder, "Pat"}}));

    // none is an empty byte string rather than nil, so the info reply's other fields are present
    // but empty.
    vc none{std::string_view()};
    peers.info_reply =
        vector_of({str(kPeerId), str("Patricia"), none, none, none, none, none, vc()});
    // FakePeers answers every pending fetch with the same info_reply, so both senders' entries
    // take the name "Patricia".
    peers.answer_all();
    const Entries updated{{other_folder, "Patricia"}, {kPeerFolder, "Patricia"}};
    EXPECT_EQ(listed(), updated);

    OwnUser own = store().own();
    // Restarting from the same own user must rebuild the updated list from the folders alone.
    store().reset();
    store().start(own, &peers);
    EXPECT_EQ(listed(), updated);
}
