/*
 * Checks the two text forms of vc values. printon gives raw text, while stringrep puts strings
 * between bars and escapes bars and backslashes inside them. Further tests cover how containers
 * nest, how cycles and shared containers are cut short, and the length limit of peek_text on
 * composites.
 */
#include <string>

#include "tests/values/vc_test_support.h"
#include "values/vc.h"

namespace kavox {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(VcPrint, AtomicForms) {
    const struct {
        vc value;
        std::string printon;
        std::string stringrep;
    } cases[] = {
        {vc(-5), "-5", "-5"},
        {vc(2.5), "2.5", "2.5"},
        {vc(1.0 / 3), "0.333333", "0.333333"},
        {vc(1e20), "1e+20", "1e+20"},
        {vc(3.0), "3", "3"},
        {vc(), "nil", "nil"},
        {vc(""), "", "||"},
        {vc("a b\tc\n"), "a b\tc\n", "|a b\tc\n|"},
        {vc("\x01\x7f\xff\0"sv), "\\x01\\x7f\\xff\\x00", "|\x01\x7f\xff\0|"s},
        {vc("a|b\\c"), "a|b\\c", "|a\\|b\\\\c|"},
    };
    // Floats show at most six significant digits with trailing zeros dropped, so 3.0 prints as 3.
    // printon writes non-printing bytes as \x escapes, while stringrep keeps them raw.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.printon(), c.printon);
        EXPECT_EQ(c.value.stringrep(), c.stringrep);
    }
}

TEST(VcPrint, Containers) {
    vc map = vc::make_map();
    map.add_kv(vc("a"), vc(1));
    EXPECT_EQ(map.printon(), "map(\nvector(a 1)\n)\n");
    EXPECT_EQ(map.stringrep(), "map(vector(|a| 1 ))");

    vc vector = vc::make_vector();
    vector.append(vc(1));
    vector.append(vc("x y"));
    EXPECT_EQ(vector.printon(), "vector(1 x y )\n");
    EXPECT_EQ(vector.stringrep(), "vector(1 |x y| )");

    // Sets and bags put no separator between elements in stringrep, unlike vectors, which follow
    // every element with a space.
    vc set = vc::make_set(3);
    set.add(vc(1));
    set.add(vc(2));
    EXPECT_EQ(set.printon(), "set(1 2 )\n");
    EXPECT_EQ(set.stringrep(), "set(12)");

    vc bag = vc::make_bag(3);
    bag.add(vc("b"));
    EXPECT_EQ(bag.printon(), "bag(b )\n");
    EXPECT_EQ(bag.stringrep(), "bag(|b|)");

    vc list = vc::make_list();
    list.append(vc());
    EXPECT_EQ(list.printon(), "list(nil )\n");
    EXPECT_EQ(list.stringrep(), "list(nil)");

    vector.append(map);
    EXPECT_EQ(vector.printon(), "vector(1 x y map(\nvector(a 1)\n)\n )\n");
    EXPECT_EQ(vector.stringrep(), "vector(1 |x y| map(vector(|a| 1 )) )");
    EXPECT_EQ(vc::make_vector().stringrep(), "vector()");
}

// A container already met during the current pass prints as ..., whether it is reached through a
// cycle or shared by two slots.
TEST(VcPrint, CyclesAndSharedContainersPrintOnce) {
    vc v = vc::make_vector();
    v.append(vc(1));
    v.append(v);
    EXPECT_EQ(v.stringrep(), "vector(1 ... )");
    EXPECT_EQ(v.printon(), "vector(1 ... )\n");

    vc inner = vc::make_vector();
    vc outer = vc::make_vector();
    outer.append(inner);
    outer.append(inner);
    EXPECT_EQ(outer.stringrep(), "vector(vector() ... )");
    // Each pass starts afresh.
    EXPECT_EQ(outer.stringrep(), "vector(vector() ... )");

    v.put(1) = vc(); // break the cycle so the vector can be released
}

TEST(VcPrint, CompositePeekTextIsItsStringrep) {
    vc v = vc::make_vector();
    v.append(vc("ab"));
    EXPECT_EQ(v.peek_text(), "vector(|ab| )");
    // len counts the 13 characters of vector(|ab| ), which is the composite's stringrep.
    EXPECT_EQ(v.len(), 13);

    vc limit = vc::make_vector();
    // The wrapper adds 11 characters, 8 for vector(| and 3 for | ). So 8180 x's reach exactly
    // 8191, the longest text peek_text accepts, and one more character is fatal in the next test.
    limit.append(vc(std::string(8191 - 11, 'x'))); // "vector(|" + text + "| )"
    EXPECT_EQ(limit.peek_text().size(), 8191u);
}

TEST(VcPrintDeathTest, OverlongCompositePeekIsFatal) {
    vc v = vc::make_vector();
    v.append(vc(std::string(8192 - 11, 'x')));
    EXPECT_VC_FATAL(v.peek_text(), "composite peek overflow");
}

} // namespace
} // namespace kavox
