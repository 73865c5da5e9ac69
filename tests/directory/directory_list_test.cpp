/*
 * Tests DirectoryList, which takes either a full directory list or a list of tagged change items
 * and keeps an ordered set of user and room entries. Entries are built here as [address, info]
 * vectors. apply_list, apply_changes and add_entries feed them in, and find_user, address_of,
 * is_online and user_information read the result. Additions that arrive before any full list are
 * held until apply_list runs. A sort column set beforehand decides the order of the first list.
 */
#include "directory/directory_list.h"
#include "values/vector_of.h"

#include <gtest/gtest.h>

namespace kavox {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

// Builds a user entry: the address with ":2000" appended, then an info vector that the list reads
// by position. Slot 4 holds the uid and slot 6 is non-nil only for an online user.
vc user(const char* name, const char* uid, bool online = true, const char* ip = "10.0.0.1") {
    vc info = vc::make_vector();
    info.append(text("host"));
    info.append(text(name));
    info.append(text("comment"));
    info.append(vc::make_vector());
    info.append(text(uid));
    info.append(vc());
    info.append(online ? vc_t() : vc());
    info.append(vc());
    info.append(vc());
    info.append(vc_t()); // direct
    info.append(text("Paris"));
    vc e = vc::make_vector();
    e.append(text(std::string(ip) + ":2000"));
    e.append(info);
    e.append(vc());
    e.append(vc());
    return e;
}

// A room entry has a placeholder address and a two-slot info vector, ["Room", name].
vc room(const char* name) {
    vc info = vc::make_vector();
    info.append(text("Room"));
    info.append(text(name));
    vc e = vc::make_vector();
    e.append(text("0.0.0.0:0"));
    e.append(info);
    return e;
}

// Pairs a one-letter kind with its data, the item shape that apply_changes reads.
vc item(const char* kind, const vc& data) {
    return vector_of({text(kind), data});
}

std::vector<std::string> names(const DirectoryList& l) {
    std::vector<std::string> out;
    for (const DirectoryEntry& e : l.entries())
        out.push_back(e.name);
    return out;
}

using Names = std::vector<std::string>;

TEST(DirectoryListTest, FullListSortsTheLeadingOnlineUsersOnly) {
    DirectoryList l;
    l.apply_list(vector_of({user("!!!zed", "u1"), user("Alice", "u2"), user("Bob", "u3"),
                            user("aaron-offline", "u4", false), user("Carl", "u5"), room("Den")}));
    EXPECT_FALSE(l.list_pending());
    // Only the run of online users before the first offline one is sorted. The keys "mmmzed",
    // "alice" and "bob" order it Alice, Bob, !!!zed. aaron-offline ends the run, so Carl and Den
    // keep their arrival order.
    EXPECT_EQ(names(l), (Names{"Alice", "Bob", "!!!zed", "aaron-offline", "Carl", "Den"}));
    ASSERT_NE(l.find_user("u5"), nullptr);
    EXPECT_EQ(l.find_user("u5")->name, "Carl");
    bool direct = false;
    EXPECT_EQ(l.address_of("u2", direct), 0x0100000au); // 10.0.0.1 in network order
    EXPECT_TRUE(direct);
    EXPECT_FALSE(l.is_online("u4"));
    EXPECT_TRUE(l.is_online("u1"));
    EXPECT_EQ(l.address_of("nobody", direct), 0u);
}

TEST(DirectoryListTest, ChangeKindsApplyAndMalformedItemsAreSkipped) {
    DirectoryList l;
    l.apply_list(vector_of({user("Bob", "u3"), room("Den")}));
    vc changes = vector_of({
        item("a", user("Alice", "u2")),    // new: front, then sorted
        item("a", user("Robert", "u3")),   // same id: replaces
        item("r", room("Attic")),          // new room: appended
        item("r", room("DEN")),            // same room, case ignored: replaced
        item("s", text("attic")),          // removed, case ignored
        item("d", text("nobody")),         // unknown id: nothing
        item("q", text("x")),              // unknown kind
        item("a", text("not an entry")),   // malformed data
        item("d", vc(5)),                  // id of the wrong kind
        item("r", user("NotARoom", "u9")), // a user is not a room
        text("not an item"),               // not a vector
        vector_of({text("a")}),            // no data
    });
    l.apply_changes(changes);
    // Trace from Bob, Den: Alice goes to the front, Robert replaces Bob, Attic is appended, DEN
    // replaces Den and attic is removed. That leaves Alice, Robert, DEN, and every later item
    // changes nothing.
    EXPECT_EQ(names(l), (Names{"Alice", "Robert", "DEN"}));
    l.apply_changes(vector_of({item("d", text("u2"))}));
    EXPECT_EQ(names(l), (Names{"Robert", "DEN"}));
    EXPECT_EQ(l.find_user("u2"), nullptr);
}

TEST(DirectoryListTest, TaggedListIsAChangeList) {
    DirectoryList l;
    l.apply_list(vector_of({user("Bob", "u3")}));
    // The first element is a string, so this list is applied as changes and Bob from the earlier
    // full list stays.
    l.apply_list(vector_of({text("x"), item("a", user("Alice", "u2"))}));
    EXPECT_EQ(names(l), (Names{"Alice", "Bob"}));
}

TEST(DirectoryListTest, AdditionsBeforeTheFirstFullListWaitAndApplyInOrder) {
    DirectoryList l;
    l.add_entries(vector_of({user("Zoe", "u7", false)}));
    l.add_entries(vector_of({user("Yan", "u8", false)}));
    EXPECT_TRUE(l.entries().empty());
    EXPECT_FALSE(l.has_index());
    l.apply_list(vector_of({user("Bob", "u3")}));
    // Each addition goes to the front, in arrival order: the later one ends up first.
    EXPECT_EQ(names(l), (Names{"Yan", "Zoe", "Bob"}));
    l.add_entries(vector_of({user("Xi", "u9", false)}));
    // Once a full list exists, add_entries applies at once instead of waiting.
    EXPECT_EQ(names(l).front(), "Xi");
}

TEST(DirectoryListTest, SortColumnsAndUserInformation) {
    DirectoryList l;
    // Set before the list arrives, so the first list is ordered by uid: "ab" sorts ahead of "zy".
    l.set_sort_column(kInfoUid);
    l.apply_list(vector_of({user("Alice", "zy"), user("Bob", "ab")}));
    EXPECT_EQ(names(l), (Names{"Bob", "Alice"}));
    // user_information rearranges the info: uid first, name second and an empty string in slot 2.
    // The comment text goes in slot 6 and the last info slot's text in slot 7.
    vc info = l.user_information("zy");
    ASSERT_EQ(info.num_elems(), 8);
    EXPECT_EQ(info[0].peek_text(), "zy");
    EXPECT_EQ(info[1].peek_text(), "Alice");
    EXPECT_EQ(info[2].peek_text(), "");
    EXPECT_EQ(info[6].peek_text(), "comment");
    EXPECT_EQ(info[7].peek_text(), "Paris");
    EXPECT_TRUE(l.user_information("none").is_nil());
    // An entry whose info lacks the name keeps the default.
    vc bare_info = vector_of({text("h"), vc(1), vc(), vc(), text("u1")});
    l.apply_list(vector_of({vector_of({text("1.2.3.4:2000"), bare_info})}));
    EXPECT_EQ(l.user_information("u1")[1].peek_text(), "<<unknown>>");
}

} // namespace
} // namespace kavox
