/*
 * Tests how the server list is validated, loaded, chosen from and replaced, with the list kept in
 * kServersFile and visits in kVisitFile. read_server_entry checks one stored entry.
 * ServerList::load reads the file, falls back to default_server_list when nothing valid is left,
 * and puts visited names first. choose records a visit, and new_list stores a list sent by the
 * server for the next load. The files persist between tests, so later loads see what earlier tests
 * and calls wrote, and some tests remove or overwrite them first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "presence/server_list.h"
#include "values/serialize.h"
#include "values/value_file.h"
#include "values/vector_of.h"

using namespace kavox;

namespace {

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// An entry is [host, ip, port, rating, name, category], with "Help" as the category here.
vc entry(const char* host, const char* ip, vc port, vc rating, const char* name) {
    return vector_of({text(host), text(ip), port, rating, text(name), text("Help")});
}

std::vector<std::string> names(const std::vector<ServerEntry>& entries) {
    std::vector<std::string> out;
    for (const ServerEntry& e : entries)
        out.push_back(e.name);
    return out;
}

std::vector<std::string> default_names() {
    return names(default_server_list());
}

TEST(ServerEntry, EachElementIsCheckedForItsKindAndSize) {
    struct Case {
        const char* what;
        vc value;
        bool valid;
    };
    const Case cases[] = {
        {"good", entry("h", "10.1.2.3", vc(9113), vc(), "n"), true},
        {"rated g", entry("h", "10.1.2.3", vc(1), text("g"), "n"), true},
        {"rating x", entry("h", "10.1.2.3", vc(1), text("x"), "n"), false},
        {"port 0", entry("h", "10.1.2.3", vc(0), vc(), "n"), false},
        {"port 65536", entry("h", "10.1.2.3", vc(65536), vc(), "n"), false},
        {"port as text", entry("h", "10.1.2.3", text("9113"), vc(), "n"), false},
        {"host name as address", entry("h", "example.org", vc(1), vc(), "n"), false},
        {"address with port", entry("h", "10.1.2.3:5", vc(1), vc(), "n"), false},
        {"wildcard", entry("h", "any", vc(1), vc(), "n"), false},
        {"empty name", entry("h", "10.1.2.3", vc(1), vc(), ""), false},
        {"long name", entry("h", "10.1.2.3", vc(1), vc(), std::string(65, 'n').c_str()), false},
        {"five elements", vector_of({text("h"), text("10.1.2.3"), vc(1), vc(), text("n")}), false},
        {"not a vector", text("h"), false},
        {"category a vector",
         vector_of({text("h"), text("10.1.2.3"), vc(1), vc(), text("n"), vc::make_vector()}),
         false},
    };
    // From the cases: the port is an integer from 1 to 65535 and the ip a dotted address with no
    // port and no wildcard. The name has 1 to 64 characters, the rating is nil or a letter such as
    // "g" ("x" fails), and there are exactly six elements with a text sixth.
    for (const Case& c : cases)
        EXPECT_EQ(read_server_entry(c.value).has_value(), c.valid) << c.what;
}

TEST(ServerListLoad, BadFilesGiveTheDefaultsAndNeverFailTheStart) {
    struct Case {
        const char* what;
        const char* bytes; // "servers" as stored; null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not a value", "\x09\x01\x07junk"},
        {"not a vector", "02011x"},
        {"empty vector", "09010"},
        {"only bad entries", "09011"
                             "02011x"},
    };
    for (const Case& c : cases) {
        // Both files are removed so only this case's bytes, if any, are seen.
        std::remove(kServersFile);
        std::remove(kVisitFile);
        if (c.bytes)
            std::ofstream(kServersFile, std::ios::binary) << c.bytes;
        ServerList list;
        // load never fails. With nothing valid it uses the defaults and writes them back along
        // with an empty visit list, which the next lines read from disk.
        list.load("g");
        EXPECT_EQ(names(list.entries()), default_names()) << c.what;
        vc saved;
        ASSERT_EQ(load_value_file(saved, kServersFile, {}), 1) << c.what;
        EXPECT_EQ(names(read_server_list(saved)), default_names()) << c.what;
        vc visit;
        ASSERT_EQ(load_value_file(visit, kVisitFile, {}), 1) << c.what;
        EXPECT_EQ(visit.num_elems(), 0) << c.what;
    }
}

TEST(ServerListLoad, GoodEntriesOfAMixedListAreKeptInOrder) {
    vc stored = vector_of({entry("a", "10.0.0.1", vc(1), vc(), "A"), text("junk"),
                           entry("b", "10.0.0.2", vc(99999), vc(), "B"),
                           entry("c", "10.0.0.3", vc(3), text("a"), "C")});
    save_value_file(stored, kServersFile);
    ServerList list;
    list.load("a");
    // The junk element and the entry with port 99999 are dropped, and A and C keep their stored
    // order.
    EXPECT_EQ(names(list.entries()), (std::vector<std::string>{"A", "C"}));
}

TEST(ServerListLoad, RatingChoosesAndVisitsComeFirst) {
    ServerList list;
    list.load("a");
    // Rating nil comes before "a": entry 1.
    EXPECT_EQ(list.selected_address(), "127.0.0.1:9113");
    // Choosing entry 5 and starting again puts it first; a user rated "g" is given it.
    ASSERT_TRUE(list.choose(4));
    EXPECT_EQ(list.selected().port, 7692);
    EXPECT_FALSE(list.choose(6));
    EXPECT_FALSE(list.choose(-1));
    ServerList again;
    // The chosen name was recorded as a visit, so this load puts it first, and with rating "g" it
    // is also the one selected.
    again.load("g");
    EXPECT_EQ(again.entries().front().name, "G Tech Support");
    EXPECT_EQ(again.selected().port, 7692);
    // A user rated "a" skips it for the first entry of any rating.
    ServerList rated_a;
    rated_a.load("a");
    EXPECT_EQ(rated_a.selected().port, 9113);

    // Choosing twice keeps one visit of each name, the latest last.
    again.choose(2);
    again.choose(1);
    again.choose(2);
    vc visit;
    // Choosing 2, 1, 2 drops the earlier visit to 2, leaving the first visit, then 1, then 2.
    ASSERT_EQ(load_value_file(visit, kVisitFile, {}), 1);
    ASSERT_EQ(visit.num_elems(), 3);
    EXPECT_EQ(*checked_bytes(visit[0]), "G Tech Support");
    EXPECT_EQ(*checked_bytes(visit[1]), again.entries()[1].name);
    EXPECT_EQ(*checked_bytes(visit[2]), again.entries()[2].name);
}

TEST(ServerListNew, TheServersListIsKeptValidatedForTheNextStart) {
    // The reply has the shape [["nsl", 0], list], and new_list takes the list from its second
    // element.
    auto reply = [](vc list) { return vector_of({vector_of({text("nsl"), vc(0)}), list}); };
    ServerList list;
    list.load("a");
    list.new_list(reply(vector_of({entry("x", "10.0.0.9", vc(5), vc(), "X"), text("junk")})));
    // The list in use stays until the next start.
    EXPECT_EQ(names(list.entries()), default_names());
    ServerList next;
    next.load("a");
    // Only X was saved; the junk element was dropped when the file was written.
    EXPECT_EQ(names(next.entries()), std::vector<std::string>{"X"});

    next.new_list(reply(vc())); // nil: nothing
    vc kept;
    ASSERT_EQ(load_value_file(kept, kServersFile, {}), 1);
    // The nil reply left the one-entry file in place.
    EXPECT_EQ(kept.num_elems(), 1);

    next.new_list(reply(text("gone"))); // anything else: the defaults return
    // The servers file is deleted, so the next load falls back to the defaults.
    EXPECT_FALSE(std::ifstream(kServersFile).good());
    ServerList third;
    third.load("a");
    EXPECT_EQ(names(third.entries()), default_names());
}

} // namespace
