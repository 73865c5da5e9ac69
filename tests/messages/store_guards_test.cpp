/*
 * Tests the store's guards on names and links. Id text must be exactly twenty lower-case hex
 * digits, and a user folder name must be that id plus ".usr". Folders or inbox files that are
 * symbolic links are never listed, read, deleted, moved or followed. The tests build folders and
 * files by relative path and then call the fixture's store(). The last test checks which folders
 * sweep_silent moves to trash: one with only an info file goes, while one holding a message body
 * or belonging to a registered pal stays.
 */
#include <fstream>

#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "store_fixture.h"

using namespace kavox;
using namespace kavox::test;

namespace {

class StoreGuardsTest : public StoreTest {};

TEST(MessageIds, OnlyTwentyLowerCaseHexDigitsAreIds) {
    // Only the first case passes: upper case, one digit short or long, a path separator, a non-hex
    // letter and the empty string all fail.
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef0123", true},   {"0123456789ABCDEF0123", false},
        {"0123456789abcdef012", false},   {"0123456789abcdef01234", false},
        {"../456789abcdef012345", false}, {"0123456789abcdef012/", false},
        {"0123456789abcdef012g", false},  {"", false},
    };
    for (auto [text, ok] : cases)
        EXPECT_EQ(is_id_text(text), ok) << text;
    // A valid folder name is a valid id followed by exactly ".usr"; a longer or different suffix,
    // or a separator inside the name, fails.
    const std::pair<const char*, bool> folders[] = {
        {"0123456789abcdef0123.usr", true},   {"0123456789ABCDEF0123.usr", false},
        {"0123456789abcdef012.usr", false},   {"0123456789abcdef0123.usrx", false},
        {"../3456789abcdef0123.usr", false},  {"0123456789abcdef0123.bog", false},
        {"0123456789abcdef0123/.usr", false},
    };
    for (auto [name, ok] : folders)
        EXPECT_EQ(is_user_folder_name(name), ok) << name;
    EXPECT_EQ(user_folder_of(vc(std::string_view(kPeerId))), kPeerFolder);
    // Only a text value holding a valid id maps to a folder; one extra character, or an integer
    // value, gives no folder.
    EXPECT_EQ(user_folder_of(vc(std::string_view(kPeerId + "x"))), std::nullopt);
    EXPECT_EQ(user_folder_of(vc(5)), std::nullopt);
}

// Folders that fail the name check, and links, are never deleted, moved or followed.
TEST_F(StoreGuardsTest, BadNamesAndLinksAreLeftAlone) {
    std::filesystem::create_directory("outside");
    std::ofstream("outside/keep.bod") << "precious";
    // The link has a valid folder name, so only the link check stops the store from reaching into
    // "outside" through it.
    std::filesystem::create_directory_symlink("outside", "0123456789abcdef0123.usr");
    std::filesystem::create_directory("0123456789ABCDEF0123.usr");
    std::filesystem::create_directory("0123456789abcdef012.usr");
    std::ofstream("0123456789abcdef012.usr/info") << "x";
    // A link to a folder is no folder.
    EXPECT_EQ(folders_in(".", ".usr"),
              (std::vector<std::string>{"0123456789ABCDEF0123.usr", "0123456789abcdef012.usr"}));

    // Every call from here on must refuse or do nothing; the checks after them show that no file
    // outside, no badly named folder and not the link itself was removed or moved to trash.
    store().sweep_silent();
    EXPECT_FALSE(store().delete_user("0123456789abcdef0123.usr"));
    EXPECT_FALSE(store().delete_user("0123456789ABCDEF0123.usr"));
    EXPECT_FALSE(store().delete_user("../outside"));
    EXPECT_FALSE(store().delete_message("0123456789abcdef0123.usr", "keep"));
    EXPECT_FALSE(store().delete_message(kPeerFolder, "../../outside/keep"));
    store().forget_message("../outside/keep");

    EXPECT_TRUE(exists("outside/keep.bod"));
    EXPECT_TRUE(exists("0123456789abcdef0123.usr"));
    EXPECT_TRUE(exists("0123456789ABCDEF0123.usr"));
    EXPECT_TRUE(exists("0123456789abcdef012.usr/info"));
    EXPECT_FALSE(exists("trash/0123456789abcdef0123.usr"));
}

TEST_F(StoreGuardsTest, InboxLinkIsNotReadAndDeleteLeavesItsTarget) {
    std::ofstream("target") << "not a message";
    std::string link = std::string(kInbox) + "/0123456789abcdef0123.urd";
    // The link sits in the inbox under a valid message file name and points at a file outside the
    // inbox.
    std::filesystem::create_symlink("../target", link);
    EXPECT_FALSE(remove_file(link));
    EXPECT_TRUE(files_in(kInbox).empty());
    vc v;
    EXPECT_FALSE(load_plain_value(v, link));
    // Removing, listing, loading and reloading all skip the link, so the target survives and the
    // inbox index stays empty.
    store().reload_inbox();
    EXPECT_TRUE(exists("target"));
    EXPECT_TRUE(store().inbox_index().empty());
}

TEST_F(StoreGuardsTest, SweepMovesSilentFoldersToTrashAndKeepsOthers) {
    std::string silent = "00112233445566778899.usr";
    std::filesystem::create_directory(silent);
    std::ofstream(silent + "/info") << "i";
    // An older trash copy of the same folder already exists; after the sweep the trash holds "i",
    // so the move replaces it.
    std::filesystem::create_directory("trash/" + silent);
    std::ofstream("trash/" + silent + "/info") << "old";
    // This folder holds a message body, so the sweep does not count it as silent.
    std::filesystem::create_directory(kPeerFolder);
    std::ofstream(kPeerFolder + "/00000000000000000000.bod") << "m";
    // A pal with nothing filed yet keeps the name the user gave.
    std::string pal = "aabbccddeeff00112233";
    std::filesystem::create_directory(pal + ".usr");
    std::ofstream(pal + ".usr/info") << "p";
    store().add_pal(from_hex(pal), "Pal");

    store().sweep_silent();
    EXPECT_TRUE(exists(pal + ".usr"));
    EXPECT_FALSE(exists("trash/" + pal + ".usr"));
    EXPECT_FALSE(exists(silent));
    std::ifstream moved("trash/" + silent + "/info");
    std::string content;
    moved >> content;
    EXPECT_EQ(content, "i");
    EXPECT_TRUE(exists(kPeerFolder + "/00000000000000000000.bod"));
}

} // namespace
