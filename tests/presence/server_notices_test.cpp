/*
 * Checks how ServerNotices reads a server list. A notice is a vector whose element 3 is the pair
 * ("motd", message). The entry straight after the notice carries the options. Each case uses a
 * fresh instance whose show callback records the text and the update flag. The second test feeds
 * one instance several lists in turn to check that the message is shown at most once.
 */
#include <gtest/gtest.h>

#include "presence/server_notices.h"
#include "values/vector_of.h"

using namespace kavox;

namespace {

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

vc user(const char* name) {
    // A user entry holds an address text and a vector with the name; it is not a notice, so the
    // cases expect it to change nothing.
    return vector_of({text("10.0.0.1:2000"), vector_of({text(name)})});
}

vc motd(vc message) {
    // Three nils, then ("motd", message) at index 3, which marks the entry as the notice.
    return vector_of({vc(), vc(), vc(), vector_of({text("motd"), message})});
}

// The entry after the notice: element 3 is the options vector.
vc options(vc counters, vc update) {
    // In the inner vector, index 2 is the counters value and index 7 the update value; the other
    // slots stay nil.
    return vector_of(
        {vc(), vc(), vc(), vector_of({vc(), vc(), counters, vc(), vc(), vc(), vc(), update})});
}

TEST(ServerNotices, TheMessageShowsOnceAndTheOptionsApply) {
    struct Case {
        const char* what;
        vc list;
        std::vector<std::string> shown;
        bool counters;
        bool update;
    };
    // Options are read only from the entry straight after the notice: a nil in between, or a
    // notice that ends the list, gives no message and no flags. A message that is not a text is
    // not shown, but its options still apply.
    const Case cases[] = {
        {"message with options",
         vector_of({user("a"), motd(text("hello")), options(vc(1), vc()), user("b")}),
         {"hello false"},
         true,
         false},
        {"update flag",
         vector_of({motd(text("new")), options(vc(), text("t"))}),
         {"new true"},
         false,
         true},
        {"notice is the last entry: nothing",
         vector_of({user("a"), motd(text("x"))}),
         {},
         false,
         false},
        {"nil after the notice: nothing",
         vector_of({motd(text("x")), vc(), options(vc(1), vc())}),
         {},
         false,
         false},
        {"no notice", vector_of({user("a"), options(vc(1), vc(1))}), {}, false, false},
        {"message not a text: options only",
         vector_of({motd(vc(5)), options(vc(1), vc())}),
         {},
         true,
         false},
        {"not a vector", text("motd"), {}, false, false},
    };
    for (const Case& c : cases) {
        ServerNotices n;
        std::vector<std::string> shown;
        // Records each shown message with its flag, so "hello false" means the text "hello" was
        // shown with the update flag off.
        n.set_show([&](const std::string& m, bool update) {
            shown.push_back(m + (update ? " true" : " false"));
        });
        n.extract_motd(c.list);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(n.counters_on(), c.counters) << c.what;
        EXPECT_EQ(n.update_flag(), c.update) << c.what;
    }
}

// A non-text message does not use up the single showing, so "one" is shown next and "two" is not.
TEST(ServerNotices, ASecondLoginShowsNoSecondMessageAndTheUpdateFlagStays) {
    ServerNotices n;
    int shown = 0;
    n.set_show([&](const std::string&, bool) { ++shown; });
    n.extract_motd(vector_of({motd(vc(7)), options(vc(), vc(1))}));
    EXPECT_EQ(shown, 0); // not a text: the one showing is not used up
    n.extract_motd(vector_of({motd(text("one")), options(vc(1), vc())}));
    n.extract_motd(vector_of({motd(text("two")), options(vc(), vc())}));
    EXPECT_EQ(shown, 1);
    // The latest message is recorded even when it is not shown.
    EXPECT_EQ(n.last_message(), "two");
    // The update flag set by the first list stays on when later lists leave it nil; the counters
    // follow the latest list, whose counters value is nil.
    EXPECT_TRUE(n.update_flag());
    EXPECT_FALSE(n.counters_on());
}

} // namespace
