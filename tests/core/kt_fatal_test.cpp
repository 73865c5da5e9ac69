// Every fatal text of the container and string family, one row each way it can be reached.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/kt_amap.h"
#include "core/kt_bag.h"
#include "core/kt_list.h"
#include "core/kt_string.h"
#include "core/kt_tree.h"
#include "core/kt_vec.h"
#include "core/valid_ptr.h"

namespace kavox {
namespace {

// One misuse case. name becomes the generated test name, misuse runs inside the death-test child,
// and text is the message expected after the "kavox: fatal: " prefix.
struct FatalRow {
    const char* name;
    std::function<void()> misuse;
    const char* text;
};

// Lets gtest print a row as "name -> text" when it reports a failure, instead of dumping the
// struct's bytes, which include a std::function.
void PrintTo(const FatalRow& row, std::ostream* os) {
    *os << row.name << " -> " << row.text;
}

// Smallest element KtTree accepts here: compare orders by v alone and sequence reports seq. The
// tree_iter_end row needs a tree to walk.
struct Item {
    int v;
    int seq;
    int compare(const Item& o) const { return v < o.v ? -1 : (v > o.v ? 1 : 0); }
    int sequence() const { return seq; }
};

// Int keys that all start probing at slot 0 of an 8-slot table.
void fill_colliding(KtQMap<int, int>& m, int n) {
    // Key i*8 for i = 0..n-1. With n = 8 the eighth key, 56, has no free slot on its probe path.
    // With n = 7 every add still succeeds.
    for (int i = 0; i < n; ++i)
        m.add(i * 8, i);
}

// Several rows reach one text by different paths. For example, "set size on fixed" comes from
// set_size to a new size, from set_size to the same size, and from append. "index too big" on
// KtString("ab")[3] is one past the NUL at index 2.
const FatalRow kRows[] = {
    {"read_negative", [] { KtVec<int>(3)[-1]; }, "negative index"},
    {"read_at_size", [] { KtVec<int>(3)[3]; }, "index too big"},
    {"read_empty", [] { KtVec<int>()[0]; }, "index too big"},
    {"grow_negative", [] { KtVec<int>(3, false, true).grow_at(-1); }, "negative index2"},
    {"grow_fixed", [] { KtVec<int>(3, true, true).grow_at(3); }, "idx too big2"},
    {"grow_no_expand", [] { KtVec<int>(3).grow_at(3); }, "idx too big3"},
    {"set_size_fixed", [] { KtVec<int>(3, true).set_size(5); }, "set size on fixed"},
    {"set_size_fixed_same", [] { KtVec<int>(3, true).set_size(3); }, "set size on fixed"},
    {"append_fixed", [] { KtVec<int>(3, true).append(1); }, "set size on fixed"},
    {"set_size_negative", [] { KtVec<int>(3).set_size(-1); }, "setsize neg cnt"},
    {"construct_negative", [] { KtVec<int> v(-2); }, "setsize neg cnt"},
    {"del_start_at_size", [] { KtVec<int>(3).del(3, 1); }, "bad del"},
    {"del_negative_start", [] { KtVec<int>(3).del(-1, 1); }, "bad del"},
    {"del_negative_count", [] { KtVec<int>(3).del(0, -1); }, "bad del"},
    {"del_past_end", [] { KtVec<int>(3).del(1, 3); }, "bad del"},
    {"spread_at_size", [] { KtVec<int>(3).spread(3, 1); }, "bad spread"},
    {"spread_negative_start", [] { KtVec<int>(3).spread(-1, 1); }, "bad spread"},
    {"spread_negative_count", [] { KtVec<int>(3).spread(0, -1); }, "bad spread"},
    {"string_read_past_nul", [] { KtString("ab")[3]; }, "index too big"},
    {"erase_past_text", [] { KtString("abc").erase(2, 2); }, "bad erase"},
    {"erase_negative_start", [] { KtString("abc").erase(-1, 1); }, "bad erase"},
    {"erase_start_past_end", [] { KtString("abc").erase(4); }, "bad erase"},
    {"insert_past_end", [] { KtString("abc").insert(4, KtString("x")); }, "bad spread"},
    {"unregistered_ptr",
     [] {
         // A ValidPtr built over a plain object and never registered fails checked().
         int object = 0;
         ValidPtr(&object, 1).checked();
     },
     "bad ptr"},
    {"unregistered_after_free",
     [] {
         int object = 0;
         // Registering and then unregistering leaves the pointer failing exactly as one that was
         // never registered.
         ValidPtr vp(&object, 1);
         valid_ptr_registry().register_ptr(vp);
         valid_ptr_registry().unregister(vp);
         vp.checked();
     },
     "bad ptr"},
    {"null_object_ptr", [] { ValidPtr::null_object(1).checked(); }, "bad ptr"},
    {"vec_iter_end",
     [] {
         // One element, so a single forward step moves the iterator past the end before get.
         KtVec<int> v(1);
         KtVecIter<int> it(v);
         it.forward();
         it.get();
     },
     "iter get at end"},
    {"list_iter_empty",
     [] {
         KtListA<int> l;
         KtListIter<int>(l).get();
     },
     "iter get at end"},
    {"bag_iter_end",
     [] {
         // backward from the only element leaves the bag iterator at end, so get has nothing to
         // return.
         KtBag<int> b;
         b.add(1);
         KtBagIter<int> it(b);
         it.backward();
         it.get();
     },
     "iter get at end"},
    {"tree_iter_end",
     [] {
         KtTree<int, Item> t;
         // Item{1, 1} is the single element; one forward step passes it.
         t.insert({1, 1});
         KtTreeIter<int, Item> it(t);
         it.forward();
         it.get();
     },
     "iter get at end"},
    {"map_iter_empty", [] { KtAMap<int, int>().new_iter()->get(); }, "iter get at end"},
    {"qmap_size_12", [] { KtQMapLazyV<int, int> m(12); }, "bad qmap3 size"},
    {"qmap_size_64", [] { KtQMapLazyV<int, int> m(64); }, "bad qmap3 size"},
    {"qmap_inline_size_4", [] { KtQMapLazyC<int, int, 4> m; }, "bad qmap3 size"},
    {"qmap_add_no_slot",
     [] {
         KtQMapLazyC<int, int, 8> m;
         // Seven keys fill the seven reachable slots on slot 0's probe path, so the eighth add
         // fails.
         fill_colliding(m, 8);
     },
     "qmap3 bad add"},
    {"qmap_replace_no_slot",
     [] {
         KtQMapLazyC<int, int, 8> m;
         fill_colliding(m, 7);
         // Key 56 collides too, and with seven slots taken, replace cannot place it.
         m.replace(56, 0);
     },
     "qmap3 bad replace"},
    {"amap_bad_kind", [] { KtAMap<int, int>::make_imp(3, 32, 0); }, "bad type in amap2"},
    {"amap_negative_kind", [] { KtAMap<int, int>::make_imp(-1, 32, 0); }, "bad type in amap2"},
    {"amap_lazyc_too_big", [] { KtAMap<int, int>::make_imp(KtAMap<int, int>::kInline, 64, 0); },
     "size too big for lazyC map"},
};

// Parameterised over FatalRow, so each row of kRows becomes its own death test.
class KtFatal : public testing::TestWithParam<FatalRow> {};

TEST_P(KtFatal, EndsTheProcessWithItsText) {
    const FatalRow& row = GetParam();
    // The whole line, so "negative index" is not satisfied by "negative index2".
    std::string line = std::string("kavox: fatal: ") + row.text + "\n";
    // The misuse runs in a child process. It passes only if the child exits with code 1 and its
    // stderr matches the whole line.
    EXPECT_EXIT(row.misuse(), testing::ExitedWithCode(1), line);
}

// The name generator uses each row's name as the test suffix. gtest requires these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, KtFatal, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FatalRow>& row_info) {
                             return std::string(row_info.param.name);
                         });

} // namespace
} // namespace kavox
