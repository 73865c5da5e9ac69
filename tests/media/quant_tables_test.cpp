/*
 * Checks QuantTables against libjpeg and against table and policy files written into the working
 * directory. It covers five things: built-in tables found by name and id without a table file,
 * built-in values equal to libjpeg's quality scaling, divisor and multiplier arrays derived
 * through the AAN scales, file records coming before the built-ins, and policy records read word
 * by word. SetUp opens quelm.log before each test and TearDown closes it, so each test can compare
 * the log's whole text with the messages loading wrote. load_tables reads from qtabs and
 * load_policies from poli when given no path.
 */
#include "media/quant_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <sstream>

#include "core/kt_log.h"

namespace kavox {
namespace {

class QuantTablesTest : public testing::Test {
protected:
    void SetUp() override { core_log().open("quelm.log"); }
    void TearDown() override { core_log().close(); }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before any loader opens it.
    static void write(const char* name, const std::string& text) { std::ofstream(name) << text; }
    static std::string log_text() {
        std::ifstream in("quelm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Builds one table record: the name, then count copies of value, and every eighth value starts
    // a new line. With the default count, record("a", 2) gives eight lines of eight 2s; a count
    // below 64 makes a record that ends early.
    static std::string record(const std::string& name, int value, int count = 64) {
        std::string r = name;
        for (int i = 0; i < count; ++i)
            r += (i % 8 == 0 ? "\n" : " ") + std::to_string(value);
        return r + "\n";
    }

    QuantTables tables;
};

TEST_F(QuantTablesTest, BuiltInTablesHaveFixedNamesAndIdsWithoutAFile) {
    tables.load_tables();
    // Each c-prefixed table's id is five above its luma partner's, for example typical 4 and
    // ctypical 9.
    const std::pair<const char*, int> expected[] = {
        {"lowest", 3},  {"typical", 4},  {"better", 5},   {"better-yet", 6},   {"best", 7},
        {"clowest", 8}, {"ctypical", 9}, {"cbetter", 10}, {"cbetter-yet", 11}, {"cbest", 12}};
    for (auto [name, id] : expected) {
        const QTAB* by_name = tables.find_table(name);
        ASSERT_NE(by_name, nullptr) << name;
        EXPECT_EQ(by_name->id, id);
        EXPECT_EQ(tables.find_table(id), by_name);
    }
    // Id 0 and an unknown name both return nullptr. The log holds the missing-file question, then
    // the built-in count.
    EXPECT_EQ(tables.find_table(0), nullptr);
    EXPECT_EQ(tables.find_table("nothing"), nullptr);
    EXPECT_EQ(log_text(), "no quantization tables?\n5 jpeg-style quantization tables\n");
}

TEST_F(QuantTablesTest, BuiltInValuesEqualLibjpegQualityScaling) {
    // A libjpeg compressor set up for YCbCr input supplies the reference tables, with index 0 for
    // luma and 1 for chroma.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_YCbCr;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int quality : {15, 30, 45, 60, 75}) {
        // FALSE leaves libjpeg's baseline clamp off, so large values at low quality are not capped
        // at 255.
        jpeg_set_quality(&cinfo, quality, FALSE);
        for (int chroma = 0; chroma < 2; ++chroma) {
            // builtin_values returns zig-zag order, while libjpeg's quantval is in natural order,
            // hence the kZigzagToNatural lookup.
            std::array<int, 64> ours = QuantTables::builtin_values(chroma, quality);
            for (int z = 0; z < 64; ++z)
                ASSERT_EQ(ours[z], cinfo.quant_tbl_ptrs[chroma]->quantval[kZigzagToNatural[z]])
                    << "quality " << quality << " chroma " << chroma << " zig-zag " << z;
        }
    }
    jpeg_destroy_compress(&cinfo);
}

TEST_F(QuantTablesTest, DerivedArraysUseTheAanScales) {
    tables.load_tables();
    const QTAB* t = tables.find_table("best");
    ASSERT_NE(t, nullptr);
    for (int z = 0; z < 64; ++z) {
        int n = kZigzagToNatural[z];
        // Values are indexed in zig-zag order and the derived arrays in natural order. The divisor
        // is value × scale >> 11, never below 1, and the multiplier is value × scale >> 12.
        long scaled = static_cast<long>(t->values[z]) * kAanScales[n];
        EXPECT_EQ(t->divisors[n], std::max(1L, scaled >> 11));
        EXPECT_EQ(t->multipliers[n], scaled >> 12);
    }
    // 8 × 16384 = 131072, and shifting right by 11 gives 64.
    EXPECT_EQ(t->divisors[0], (8 * 16384) >> 11); // quality 75: DC value 8
}

TEST_F(QuantTablesTest, FileTablesComeFirstAndShadowBuiltInsOnlyByFileOrder) {
    // Four complete tables (the fourth takes id 3, which "lowest" also has), one named like a
    // built-in, then an incomplete record that ends reading.
    write("qtabs", record("mine", 2) + record("best", 9) + record("mine", 4) + record("fourth", 5) +
                       record("broken", 1, 30) + record("after", 1));
    // Reading stops at the 30-value "broken" record, so "after" is never seen. The four complete
    // records before it take ids 0 to 3 in file order.
    tables.load_tables();
    EXPECT_EQ(tables.find_table("mine")->id, 0);
    EXPECT_EQ(tables.find_table("mine")->values[0], 2); // the duplicate name is not taken
    EXPECT_EQ(tables.find_table(2)->values[0], 4);      // but its id is
    EXPECT_EQ(tables.find_table("best")->id, 1);        // the file's "best" keeps its values
    EXPECT_EQ(tables.find_table("best")->values[5], 9);
    EXPECT_EQ(tables.find_table("best")->divisors[0], 16384 >> 11); // as a table of ones
    // The file's fourth record and the built-in "lowest" share id 3. Lookup by id returns the
    // file's table because file tables come first.
    EXPECT_EQ(tables.find_table(3)->name, "fourth");
    EXPECT_EQ(tables.find_table("lowest")->id, 3);
    EXPECT_EQ(tables.find_table("broken"), nullptr);
    EXPECT_EQ(tables.find_table("after"), nullptr);
    EXPECT_EQ(log_text(), "4 quelm quantization tables\n5 jpeg-style quantization tables\n");
}

TEST_F(QuantTablesTest, PolicyFileReading) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        const char* log;
    };
    // A record is a name followed by words up to "end", and words after a ";" up to the line's end
    // are dropped. A leading "end" is logged and stops reading. A repeated name is counted but
    // keeps the first record. A record without its "end" is counted but not named.
    const Case cases[] = {
        {"end a b end", {}, "expected policy name, got end\n0 policies\n"},
        {"p1 a b ; c d\n e end\n p2 x end", {"p1", "p2"}, "2 policies\n"},
        {"p1 a end p1 b end", {"p1"}, "2 policies\n"},
        {"p1 a end p2 b c", {"p1"}, "2 policies\n"},
    };
    for (const Case& c : cases) {
        // Removing the log before each case makes the expected text of that case the whole log.
        std::filesystem::remove("quelm.log");
        QuantTables t;
        write("poli", c.text);
        t.load_policies();
        EXPECT_EQ(t.policy_names(), c.names) << c.text;
        EXPECT_EQ(log_text(), c.log) << c.text;
    }
    QuantTables t;
    write("poli", "p1 a b ; c d\n e end\n p1 other end");
    t.load_policies();
    ASSERT_NE(t.find_policy("p1"), nullptr);
    // c and d follow the semicolon and are dropped. The second p1 record does not replace the
    // first.
    EXPECT_EQ(*t.find_policy("p1"), (QPolicy{"a", "b", "e"}));
    EXPECT_EQ(t.find_policy("p2"), nullptr);

    std::filesystem::remove("poli");
    std::filesystem::remove("quelm.log");
    QuantTables none;
    // With no poli file, loading yields no policies and logs only the question.
    none.load_policies();
    EXPECT_TRUE(none.policy_names().empty());
    EXPECT_EQ(log_text(), "no policies?\n");
}

TEST_F(QuantTablesTest, ShippedPolicyFileGivesTheCoderMatchingTables) {
    std::filesystem::path poli =
        std::filesystem::path(KAVOX_SOURCE_DIR) / "data" / "poli";
    // Tables are loaded first so that every table a policy names can be looked up afterwards.
    tables.load_tables();
    tables.load_policies(poli.string());
    for (const char* name : {"better", "better-yet"}) {
        const QPolicy* policy = tables.find_policy(name);
        ASSERT_NE(policy, nullptr) << name;
        ASSERT_GE(policy->size(), 12u) << name;
        for (const std::string& table : *policy)
            EXPECT_NE(tables.find_table(table), nullptr) << name << ": " << table;
        // The luma and chroma entries of each policy must form a built-in pair, the chroma id
        // being the luma id plus kChromaIdOffset.
        const QTAB* luma = tables.find_table((*policy)[kPolicyLumaEntry]);
        const QTAB* chroma = tables.find_table((*policy)[kPolicyChromaEntry]);
        ASSERT_TRUE(luma && chroma) << name;
        EXPECT_EQ(chroma->id, luma->id + kChromaIdOffset) << name;
        EXPECT_LT(luma->id, 32) << name; // ids travel in 5 bits
    }
}

} // namespace
} // namespace kavox
