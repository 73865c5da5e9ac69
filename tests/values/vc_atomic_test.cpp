/*
 * Tests single vc values: construction from plain and typed text, conversions between kinds,
 * hashing, handle sharing and reference counts, and checked accessors that answer empty instead of
 * failing. Fatal and runtime-error cases run as death tests through EXPECT_VC_FATAL and
 * EXPECT_VC_RUNTIME_ERROR, each matched against its message. The diagnostic-stream tests depend on
 * process state: a counter for numbered files, which a fresh process starts at 1, and streams that
 * fall back to stderr and stdout once closed.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/values/vc_test_support.h"
#include "values/diagnostics.h"
#include "values/vc.h"
#include "values/vc_default.h"

namespace kavox {
namespace {

TEST(VcAtomic, TextConstruction) {
    EXPECT_EQ(vc().type(), VC_NIL);
    // Only the exact text "nil" given through the char-pointer constructor becomes nil; a trailing
    // space or a string_view gives a string.
    EXPECT_EQ(vc("nil").type(), VC_NIL);
    EXPECT_TRUE(vc("nil").same_as(vc()));
    EXPECT_EQ(vc("nil ").type(), VC_STRING);
    EXPECT_EQ(vc(std::string_view("nil")).type(), VC_STRING);
    EXPECT_EQ(vc(5L).type(), VC_INT);

    const char raw[] = {'a', '\0', 'b', 'c', 'd'};
    // VC_BSTRING takes an explicit length, so the embedded NUL is kept, and the result reports
    // type VC_STRING.
    vc five(VC_BSTRING, raw, 5);
    EXPECT_EQ(five.type(), VC_STRING);
    EXPECT_EQ(five.len(), 5);
    EXPECT_EQ(checked_bytes(five), std::string_view(raw, 5));
    // to_text still terminates the bytes with a NUL at index len().
    EXPECT_EQ(five.to_text()[5], '\0');
}

struct TypedIntCase {
    const char* text;
    int expected;
};

TEST(VcAtomic, TypedIntParsing) {
    // The prefixes 0x, 0b and 0o, in either case, choose the base, while a plain leading 0 stays
    // decimal: "012" is 12. Results are kept to 32 bits, so "4294967295" wraps to -1 and
    // "2147483648" to INT_MIN. Empty text gives 0.
    const TypedIntCase cases[] = {
        {"0x1F", 31}, {"-0b101", -5},     {"012", 12}, {"0o17", 15},
        {"+42", 42},  {"0XfF", 255},      {"0B11", 3}, {"0", 0},
        {"-7", -7},   {"4294967295", -1}, {"", 0},     {"2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        vc v(VC_INT, c.text);
        EXPECT_EQ(v.type(), VC_INT) << c.text;
        EXPECT_EQ(v.to_int(), c.expected) << c.text;
    }
}

TEST(VcAtomic, TypedConstructionOfOtherKinds) {
    EXPECT_EQ(vc(VC_FLOAT, "2.5e1").to_double(), 25.0);
    EXPECT_EQ(vc(VC_STRING, "nil").type(), VC_STRING);

    // With VC_VECTOR the third argument is an element count, giving three nil elements.
    vc vector(VC_VECTOR, nullptr, 3);
    ASSERT_EQ(vector.type(), VC_VECTOR);
    EXPECT_EQ(vector.num_elems(), 3);
    EXPECT_TRUE(vector[2].is_nil());

    const struct {
        int code;
        int type;
    } empties[] = {{VC_SET, VC_SET}, {VC_MAP, VC_MAP}, {VC_LIST, VC_LIST}, {VC_BAG, VC_BAG}};
    for (const auto& e : empties) {
        // For each of these kinds, construction with nullptr yields an empty container.
        vc v(e.code, nullptr);
        EXPECT_EQ(v.type(), e.type);
        EXPECT_TRUE(v.is_empty());
        EXPECT_TRUE(v.is_container());
        EXPECT_FALSE(v.is_atomic());
    }
}

TEST(VcAtomicDeathTest, BadTypedConstructionIsFatal) {
    // Typed int construction is strict: trailing letters, a digit outside the base or a leading
    // space are fatal, whereas to_int on a string reads the leading number and ignores the rest.
    EXPECT_VC_FATAL(vc(VC_INT, "12abc"), "bogus long construction");
    EXPECT_VC_FATAL(vc(VC_INT, "0b102"), "bogus long construction");
    EXPECT_VC_FATAL(vc(VC_INT, " 1"), "bogus long construction");
    EXPECT_VC_FATAL(vc(99, "x"), "bad type in vc conversion");
    EXPECT_VC_FATAL(vc(VC_CVAR, "x"), "bad type in vc conversion");
}

TEST(VcAtomic, Conversions) {
    // len of a number is the length of its text form: "-12" has 3 characters.
    EXPECT_EQ(vc(-12).peek_text(), "-12");
    EXPECT_EQ(vc(-12).len(), 3);
    EXPECT_EQ(vc(-12).to_double(), -12.0);
    EXPECT_EQ(vc(-12).to_long(), -12L);
    EXPECT_EQ(vc(2.5).peek_text(), "2.5");
    EXPECT_EQ(vc(1e20).peek_text(), "1e+20");
    EXPECT_EQ(vc(2.5).len(), 3);
    // Text-to-number conversion is lenient: leading digits are used, text without a number gives
    // 0, an int out of range saturates at INT_MAX rather than wrapping as typed construction does,
    // and to_double skips leading blanks.
    EXPECT_EQ(vc("42abc").to_int(), 42);
    EXPECT_EQ(vc("-17").to_long(), -17L);
    EXPECT_EQ(vc("abc").to_int(), 0);
    EXPECT_EQ(vc("99999999999").to_int(), INT_MAX);
    EXPECT_EQ(vc(" 3.5x").to_double(), 3.5);
    EXPECT_EQ(vc("x").to_double(), 0.0);
    EXPECT_STREQ(vc("text").to_text(), "text");
    EXPECT_EQ(vc().to_int(), 0);
    EXPECT_EQ(vc().to_double(), 0.0);
    // Nil converts to the text "nil" through to_text, yet peek_text is empty and len is 0.
    EXPECT_STREQ(vc().to_text(), "nil");
    EXPECT_EQ(vc().peek_text(), "");
    EXPECT_EQ(vc().len(), 0);
}

struct ConversionErrorCase {
    const char* name;
    void (*convert)();
    const char* text;
};

TEST(VcAtomicDeathTest, UndefinedConversionsAreRuntimeErrors) {
    // Numbers do not convert to text through to_text, and floats are not truncated to integers;
    // the composite messages end with a newline, unlike the others.
    const ConversionErrorCase cases[] = {
        {"double to int", [] { vc(2.5).to_int(); }, "truncating double"},
        {"double to long", [] { vc(2.5).to_long(); }, "truncating double"},
        {"int to text", [] { vc(1).to_text(); }, "can't convert int to string (unimp)"},
        {"double to text", [] { vc(1.0).to_text(); }, "can't convert double to char *"},
        {"vector to int", [] { vc::make_vector().to_int(); }, "can't convert composite to int\n"},
        {"map to double", [] { vc::make_map().to_double(); },
         "can't convert composite to double\n"},
        {"set to long", [] { vc::make_set().to_long(); }, "can't convert composite to long\n"},
        {"list to text", [] { vc::make_list().to_text(); },
         "can't convert composite to const char *\n"},
        {"int elements", [] { vc(1).num_elems(); }, "can't do set operation on atomic"},
        {"nil append", [] { vc().append(vc(1)); }, "can't do set operation on atomic"},
        {"string index", [] { vc("ab")[0]; }, "can't do set operation on atomic"},
        {"int for_each", [] { vc(1).for_each([](const vc&, const vc&) {}); },
         "can't iterate over that"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_VC_RUNTIME_ERROR(c.convert(), c.text);
    }
}

TEST(VcAtomic, Hashes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ints hash as the sum of their upper and lower 16-bit halves: 65538 has 1 and 2, giving 3,
    // and -1 gives 0xFFFF twice. The "\xff" case expects 0xFFFFFFFF before the multiplier, so that
    // byte is sign-extended. Doubles match scaling by 100 and truncating toward zero: 1.5 gives
    // 150, -2.5 gives -250 and 0.019 gives 1. NaN, the infinities and results outside the int
    // range, such as 1e10, give 0.
    const struct {
        const char* name;
        vc value;
        uint32_t hash;
    } cases[] = {
        {"int 2^16+2", vc(65538), 3u},
        {"int -1", vc(-1), 0xFFFFu + 0xFFFFu},
        {"int 0", vc(0), 0u},
        {"empty string", vc(""), 0u},
        {"a", vc("a"), 97u * 22695477u},
        {"abcd", vc("abcd"), 0x64636261u * 22695477u},
        {"abcde", vc("abcde"), (0x64636261u + 101u) * 22695477u},
        {"signed tail byte", vc("\xff"), 0xFFFFFFFFu * 22695477u},
        {"double 1.5", vc(1.5), 150u},
        {"double -2.5", vc(-2.5), static_cast<uint32_t>(-250)},
        {"double 0.019", vc(0.019), 1u},
        {"double 21474836.47", vc(21474836.47), 2147483647u},
        {"double NaN", vc(nan), 0u},
        {"double inf", vc(inf), 0u},
        {"double -inf", vc(-inf), 0u},
        {"double 1e10", vc(1e10), 0u},
        {"double -1e300", vc(-1e300), 0u},
        {"nil", vc(), 0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.hash(), c.hash) << c.name;
}

TEST(VcAtomic, ContainersHashToConsecutiveIdentities) {
    // Containers hash to consecutive values in the order they are made, the copy included, so
    // these hashes do not depend on contents.
    vc a = vc::make_vector();
    vc b = vc::make_map();
    vc c = vc::make_set();
    EXPECT_EQ(b.hash(), a.hash() + 1);
    EXPECT_EQ(c.hash(), a.hash() + 2);
    EXPECT_EQ(a.copy().hash(), a.hash() + 3);
}

TEST(VcAtomic, SharingSemantics) {
    vc v = vc::make_vector();
    // Copying a handle shares the container: appending through other changes v, both handles
    // compare equal, and the representation counts two holders.
    vc other = v;
    other.append(vc(1));
    EXPECT_EQ(v.num_elems(), 1);
    EXPECT_TRUE(v == other);
    EXPECT_EQ(v.rep()->ref_count(), 2);

    vc s("one");
    vc t = s;
    // Assigning a new string rebinds t only; s keeps its text and is again the only holder of its
    // representation.
    t = vc("two");
    EXPECT_EQ(s.peek_text(), "one");
    EXPECT_EQ(s.rep()->ref_count(), 1);

    const vc& same = t;
    // The count staying at 1 shows that self-assignment neither leaks nor drops a reference.
    t = same; // self-assignment keeps the value
    EXPECT_EQ(t.peek_text(), "two");
    EXPECT_EQ(t.rep()->ref_count(), 1);

    vc moved = std::move(t);
    // A moved-from handle is left nil.
    EXPECT_TRUE(t.is_nil());
    EXPECT_EQ(moved.peek_text(), "two");
    {
        vc inner = moved;
        EXPECT_EQ(moved.rep()->ref_count(), 2);
    }
    EXPECT_EQ(moved.rep()->ref_count(), 1);
}

int& cleaned_value() {
    // A function-local static lets the non-capturing cleanup lambda report the value it was given.
    static int value = 0;
    return value;
}

TEST(VcAtomic, IntWithCleanupRunsWhenLastHandleGoes) {
    cleaned_value() = 0;
    {
        // make_int_dtor attaches a cleanup to an int; it runs with 42 only when the last handle
        // goes.
        vc v = vc::make_int_dtor(42, [](int v) { cleaned_value() = v; });
        vc shared = v;
        EXPECT_EQ(shared.type(), VC_INT);
        // Arithmetic on the value gives an ordinary int result and does not trigger the cleanup.
        EXPECT_EQ((shared + vc(1)).to_int(), 43);
        // Dropping one of two handles is not enough; the cleanup waits for shared to leave the
        // block.
        v = vc();
        EXPECT_EQ(cleaned_value(), 0);
    }
    EXPECT_EQ(cleaned_value(), 42);
}

TEST(VcAtomic, TrueAndNil) {
    // vc_t is the one-character string "t", and repeated calls give the same representation.
    EXPECT_EQ(vc_t().type(), VC_STRING);
    EXPECT_EQ(vc_t().peek_text(), "t");
    EXPECT_TRUE(vc_t().same_as(vc_t()));
    EXPECT_TRUE(vc_nil().is_nil());
    EXPECT_TRUE(vc_nil().same_as(vc()));
}

TEST(VcAtomic, TypeNames) {
    // Several codes share a name: 14, 16 and 29 are all "socket", and 2 and 27 are "string"; 0, 30
    // and -1 give "<<unknown>>".
    const struct {
        int code;
        const char* name;
    } cases[] = {{1, "int"},         {2, "string"},       {3, "float"},       {4, "nil"},
                 {8, "map"},         {9, "vector"},       {13, "file"},       {14, "socket"},
                 {16, "socket"},     {17, "chit"},        {27, "string"},     {29, "socket"},
                 {0, "<<unknown>>"}, {30, "<<unknown>>"}, {-1, "<<unknown>>"}};
    for (const auto& c : cases)
        EXPECT_STREQ(vc_type_name(c.code), c.name) << c.code;
}

TEST(VcAtomic, CheckedAccessorsAnswerAbsent) {
    vc vector = vc::make_vector();
    vector.append(vc(4));
    vc map = vc::make_map();
    map.add_kv(vc("k"), vc(2.5));

    // checked_int accepts only ints, not the float 3.0 or the text "3"; checked_number accepts
    // either numeric kind but not nil.
    EXPECT_EQ(checked_int(vc(3)), 3);
    EXPECT_EQ(checked_int(vc(3.0)), std::nullopt);
    EXPECT_EQ(checked_int(vc("3")), std::nullopt);
    EXPECT_EQ(checked_number(vc(3)), 3.0);
    EXPECT_EQ(checked_number(vc(2.5)), 2.5);
    EXPECT_EQ(checked_number(vc()), std::nullopt);
    EXPECT_EQ(checked_bytes(vc("ab")), "ab");
    EXPECT_EQ(checked_bytes(vc(1)), std::nullopt);
    EXPECT_EQ(checked_bytes(vector), std::nullopt);

    // checked_elem answers only for a vector index within range; negative, past-the-end, map and
    // string cases give an empty result.
    ASSERT_TRUE(checked_elem(vector, 0));
    EXPECT_EQ(checked_elem(vector, 0)->to_int(), 4);
    EXPECT_FALSE(checked_elem(vector, 1));
    EXPECT_FALSE(checked_elem(vector, -1));
    EXPECT_FALSE(checked_elem(map, 0));
    EXPECT_FALSE(checked_elem(vc("abc"), 0));

    // checked_lookup finds only a key present in a map; a missing key, a vector used as key, a
    // vector searched as a map, or nil all answer empty.
    ASSERT_TRUE(checked_lookup(map, vc("k")));
    EXPECT_EQ(checked_lookup(map, vc("k"))->to_double(), 2.5);
    EXPECT_FALSE(checked_lookup(map, vc("x")));
    EXPECT_FALSE(checked_lookup(map, vector));
    EXPECT_FALSE(checked_lookup(vector, vc("k")));
    EXPECT_FALSE(checked_lookup(vc(), vc("k")));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Named after a process id, so the death-test child, passing its parent's id, finds the directory
// the test created.
std::filesystem::path diagnostics_dir(pid_t test_process) {
    return std::filesystem::temp_directory_path() / ("kavox-diag-" + std::to_string(test_process));
}

// The death-test child is a fresh process (opening counter at 1) with its own working
// directory, so it writes into a directory named after this test process instead.
TEST(VcAtomicDeathTest, RuntimeErrorGoesToNumberedDebugFile) {
    const auto dir = diagnostics_dir(getpid());
    std::filesystem::create_directory(dir);
    // The child exits with 2 if it cannot enter the directory, which fails the expected exit code
    // 1 instead of writing files elsewhere. It opens the streams twice, so the second opening uses
    // number 2.
    EXPECT_EXIT(
        {
            if (chdir(diagnostics_dir(getppid()).c_str()) != 0)
                _exit(2);
            open_diagnostic_streams();
            open_diagnostic_streams();
            vc(2.5).to_int();
        },
        testing::ExitedWithCode(1), testing::HasSubstr("kavox: fatal: user panic"));
    // Each opening creates a tqd and a tqo file; the first debug file stays empty because the
    // runtime error goes to the stream opened last.
    EXPECT_TRUE(std::filesystem::exists(dir / "tqd1.out"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tqo1.out"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tqo2.out"));
    EXPECT_EQ(read_file(dir / "tqd1.out"), "");
    EXPECT_EQ(read_file(dir / "tqd2.out"), "runtime error: truncating double\n");
    std::filesystem::remove_all(dir);
}

TEST(VcAtomic, DiagnosticStreamsFallBackToStandardStreams) {
    // With no diagnostic files open, debug text goes to stderr and output to stdout.
    close_diagnostic_streams();
    EXPECT_EQ(debug_stream(), stderr);
    EXPECT_EQ(output_stream(), stdout);
}

} // namespace
} // namespace kavox
