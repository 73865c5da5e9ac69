#include <filesystem>

#include "messages/store_files.h"
#include "server/id_forms.h"
#include "store_fixture.h"

using namespace kavox;
using namespace kavox::test;

namespace {

const std::string kPal2 = std::string("\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9", 10);

class MessageListsTest : public StoreTest {
protected:
    static vc file(const char* name) {
        vc v;
        EXPECT_EQ(load_value_file(v, name), 1) << name;
        return v;
    }
};

// "pals" has one writer: adding twice keeps one entry, the user's name goes into a folder
// that has no information yet and never over one that has, and removing rewrites the file.
TEST_F(MessageListsTest, PalsAreWrittenByTheStoreAlone) {
    ASSERT_TRUE(store().add_pal(kPeerId, "Pat"));
    ASSERT_TRUE(store().add_pal(kPeerId, "Someone else"));
    std::filesystem::create_directory(to_hex(kPal2) + ".usr");
    ASSERT_EQ(save_value_file(vector_of({str(kPal2), str("Known"), str(""), str(""), str(""),
                                         str(""), str(""), vc()}),
                              to_hex(kPal2) + ".usr/info"),
              1);
    ASSERT_TRUE(store().add_pal(kPal2, "Renamed?"));
    EXPECT_EQ(store().pals(), (std::vector<std::string>{kPeerId, kPal2}));
    vc pals = file("pals");
    ASSERT_EQ(pals.num_elems(), 2);
    EXPECT_EQ(*checked_bytes(pals[0]), kPeerId);
    EXPECT_EQ(*checked_bytes(file((kPeerFolder + "/info").c_str())[1]), "Pat");
    EXPECT_EQ(*checked_bytes(file((to_hex(kPal2) + ".usr/info").c_str())[1]), "Known");

    EXPECT_TRUE(store().remove_pal(kPeerId));
    EXPECT_FALSE(store().remove_pal(kPeerId));
    EXPECT_EQ(file("pals").num_elems(), 1);
    EXPECT_FALSE(store().add_pal("short", "x"));
}

// Before the store starts (a command ahead of the first tick), the list is read from its
// file, not written over; an entry that is no id keeps its place as an empty one.
TEST_F(MessageListsTest, PalsBeforeStartAddToTheFile) {
    store().reset();
    ASSERT_EQ(save_value_file(vector_of({str(kPal2), vc(7), str(kPeerId)}), "pals"), 1);
    EXPECT_EQ(store().pals(), (std::vector<std::string>{kPal2, "", kPeerId}));
    ASSERT_TRUE(store().add_pal(kOwnId, "Me"));
    EXPECT_EQ(file("pals").num_elems(), 4);
}

// Commands can come before the store starts; each list must stay its own.
TEST_F(MessageListsTest, ListsBeforeStartAreSeparate) {
    store().reset();
    store().set_timing(kPeerId, true);
    store().ignore(kPal2);
    EXPECT_TRUE(store().is_timing(kPeerId));
    EXPECT_FALSE(store().is_noise(kPeerId));
    EXPECT_FALSE(store().is_accepted(kPeerId));
    EXPECT_FALSE(store().is_timing(kPal2));
    EXPECT_FALSE(store().is_accepted(kPal2));
    store().add_accept(kOwnId);
    EXPECT_EQ(file("accept").num_elems(), 1);
}

TEST_F(MessageListsTest, TimingAndNoiseAreSavedAndKeptOverARestart) {
    store().set_timing(kPeerId, true);
    store().set_noise(kPal2, true);
    store().set_noise(kPeerId, true);
    store().set_noise(kPeerId, false);
    OwnUser own = store().own();
    store().reset();
    store().start(own, &peers);
    EXPECT_TRUE(store().is_timing(kPeerId));
    EXPECT_FALSE(store().is_timing(kPal2));
    EXPECT_TRUE(store().is_noise(kPal2));
    EXPECT_FALSE(store().is_noise(kPeerId));
    EXPECT_EQ(file("noise").num_elems(), 1);
}

// The new-message sound: once per message on a channel, never for a "noise" sender or a
// message dropped, and once for the whole inbox found at start.
TEST_F(MessageListsTest, NewMessageSoundFollowsTheReceipts) {
    int sounds = 0;
    store().hooks().new_message_sound = [&] { ++sounds; };
    FakeLink link;
    ASSERT_EQ(
        store().receive_direct(&link, hand_message(kOwnId, kPeerId, "one", vc(), "stamp-1-----")),
        1);
    ASSERT_EQ(
        store().receive_direct(&link, hand_message(kOwnId, kPeerId, "two", vc(), "stamp-2-----")),
        1);
    EXPECT_EQ(sounds, 2);
    // The same message again is kept once, and makes no sound.
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "two", vc(), "stamp-2-----"));
    EXPECT_EQ(sounds, 2);
    store().set_noise(kPeerId, true);
    store().receive_direct(&link, hand_message(kOwnId, kPeerId, "three", vc(), "stamp-3-----"));
    EXPECT_EQ(sounds, 2);
    store().set_noise(kPeerId, false);

    OwnUser own = store().own();
    store().reset();
    sounds = 0;
    store().hooks().new_message_sound = [&] { ++sounds; };
    store().start(own, &peers);
    EXPECT_EQ(store().inbox_index().size(), 3u);
    EXPECT_EQ(sounds, 1);
}

} // namespace
