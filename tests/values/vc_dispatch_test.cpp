/*
 * Checks how the vc binary operators pick a result or a runtime error from the kinds of both
 * operands. Table rows name their operands as strings. operand builds a fresh value for each name.
 * apply maps each Op onto the matching vc operator and turns comparisons into int 1 or 0. shown
 * renders the result as its type name and stringrep so it can be matched against the expected
 * text. Rows for undefined pairs run in death tests, because such a pair ends the process.
 */
#include <climits>
#include <string>

#include "tests/values/vc_test_support.h"
#include "values/vc.h"

namespace kavox {
namespace {

enum class Op { add, sub, mul, div, mod, lt, le, gt, ge, eq, ne };

// Comparisons come back as vc ints, so every row is checked the same way through shown. Op::ne
// breaks out of the switch and is handled by the final return, which also takes any value outside
// the enumerators.
vc apply(const vc& l, Op op, const vc& r) {
    switch (op) {
    case Op::add:
        return l + r;
    case Op::sub:
        return l - r;
    case Op::mul:
        return l * r;
    case Op::div:
        return l / r;
    case Op::mod:
        return l % r;
    case Op::lt:
        return vc(l < r ? 1 : 0);
    case Op::le:
        return vc(l <= r ? 1 : 0);
    case Op::gt:
        return vc(l > r ? 1 : 0);
    case Op::ge:
        return vc(l >= r ? 1 : 0);
    case Op::eq:
        return vc(l == r ? 1 : 0);
    case Op::ne:
        break;
    }
    return vc(l != r ? 1 : 0);
}

// Named operands, so a table row reads like "int + float".
vc operand(const std::string& name) {
    if (name == "int")
        return vc(7);
    if (name == "int3")
        return vc(3);
    if (name == "intmax")
        return vc(INT_MAX);
    if (name == "float")
        return vc(2.5);
    if (name == "float3")
        return vc(3.0);
    if (name == "string")
        return vc("abc");
    if (name == "nil")
        return vc();
    // The vector holds one element, int 1, so the element-wise rows have a known input: vector(1)
    // + 7 gives vector(8 ) and 7 - vector(1) gives vector(6 ).
    if (name == "vector") {
        vc v = vc::make_vector();
        v.append(vc(1));
        return v;
    }
    if (name == "map")
        return vc::make_map();
    if (name == "set")
        return vc::make_set();
    if (name == "bag")
        return vc::make_bag();
    if (name == "list")
        return vc::make_list();
    // An unknown name records a non-fatal test failure and falls back to nil, so the rest of the
    // table still runs.
    ADD_FAILURE() << "no operand " << name;
    return vc();
}

// Unlike the optional overload in the support header, this one joins the type name and stringrep
// with a space, so strings appear between bars. A plain vc argument picks this exact match over
// the optional overload.
std::string shown(const vc& v) {
    return std::string(vc_type_name(v.type())) + " " + v.stringrep();
}

struct DispatchCase {
    const char* left;
    Op op;
    const char* right;
    const char* expected; // "<type> <stringrep>" of the result
};

TEST(VcDispatch, ResultsFollowBothKinds) {
    // Integer rows wrap on overflow. INT_MAX + 3 gives -2147483646, and INT_MAX * 3 (6442450941)
    // reduced modulo 2^32 gives 2147483645. Mixing int and float yields a float, as in 7 / 2.5 =
    // 2.8, while int / int truncates, as in 7 / 3 = 2 with 7 % 3 = 1. Equality across unrelated
    // kinds gives 0 rather than an error, and int 3 equals float 3.0.
    const DispatchCase cases[] = {
        {"int", Op::add, "int3", "int 10"},
        {"int", Op::sub, "int3", "int 4"},
        {"int", Op::mul, "int3", "int 21"},
        {"int", Op::div, "int3", "int 2"},
        {"int", Op::mod, "int3", "int 1"},
        {"intmax", Op::add, "int3", "int -2147483646"},
        {"intmax", Op::mul, "int3", "int 2147483645"},
        {"int", Op::add, "float", "float 9.5"},
        {"float", Op::sub, "int", "float -4.5"},
        {"float", Op::mul, "float", "float 6.25"},
        {"int", Op::div, "float", "float 2.8"},
        {"int", Op::lt, "float", "int 0"},
        {"float", Op::lt, "int", "int 1"},
        {"int3", Op::eq, "float3", "int 1"},
        {"float3", Op::ge, "int3", "int 1"},
        {"int3", Op::eq, "string", "int 0"},
        {"int", Op::ne, "string", "int 1"},
        {"float", Op::eq, "string", "int 0"},
        {"string", Op::eq, "int", "int 0"},
        {"string", Op::ne, "float", "int 1"},
        {"string", Op::eq, "nil", "int 0"},
        {"string", Op::ne, "nil", "int 1"},
        // A number is below nil without an error.
        {"int", Op::lt, "nil", "int 1"},
        {"int", Op::le, "nil", "int 1"},
        {"int", Op::gt, "nil", "int 0"},
        {"float", Op::ge, "nil", "int 0"},
        {"float", Op::eq, "nil", "int 0"},
        {"int", Op::ne, "nil", "int 1"},
        // Nil on the left: below everything but nil itself.
        {"nil", Op::lt, "int", "int 1"},
        {"nil", Op::le, "string", "int 1"},
        {"nil", Op::gt, "float", "int 0"},
        {"nil", Op::ge, "int", "int 0"},
        {"nil", Op::lt, "nil", "int 0"},
        {"nil", Op::le, "nil", "int 1"},
        {"nil", Op::gt, "nil", "int 0"},
        {"nil", Op::ge, "nil", "int 1"},
        {"nil", Op::eq, "nil", "int 1"},
        {"nil", Op::ne, "nil", "int 0"},
        {"nil", Op::eq, "string", "int 0"},
        {"nil", Op::ne, "int", "int 1"},
        {"nil", Op::eq, "vector", "int 0"},
        {"nil", Op::lt, "map", "int 1"},
        // A container on the left compares by identity, never with an error.
        {"vector", Op::eq, "int", "int 0"},
        {"map", Op::ne, "string", "int 1"},
        {"set", Op::eq, "nil", "int 0"},
        {"vector", Op::eq, "vector", "int 0"},
        // Element-wise arithmetic on vectors.
        {"vector", Op::add, "int", "vector vector(8 )"},
        {"int", Op::sub, "vector", "vector vector(6 )"},
        {"vector", Op::mul, "float", "vector vector(2.5 )"},
        {"vector", Op::add, "vector", "vector vector(2 )"},
    };
    // Operands are rebuilt for every row, so the two vectors in the vector == vector row are
    // distinct objects, which is why that row expects 0.
    for (const auto& c : cases) {
        vc result = apply(operand(c.left), c.op, operand(c.right));
        // The failure message prints the op as its enumerator index, counting from add as 0.
        EXPECT_EQ(shown(result), c.expected)
            << c.left << " op " << static_cast<int>(c.op) << " " << c.right;
    }
}

TEST(VcDispatch, OperandsNeverChange) {
    // a + b must produce a new value and leave both operands holding their original numbers.
    vc a(7), b(2.5);
    vc sum = a + b;
    EXPECT_FALSE(sum.same_as(a));
    EXPECT_EQ(a.to_int(), 7);
    EXPECT_EQ(b.to_double(), 2.5);
}

TEST(VcDispatch, StringOrdering) {
    const vc abc("abc"), abd("abd"), abcd("abcd"), empty("");
    // Strings order byte by byte, with a proper prefix first: abc < abcd, and abd >= abcd because
    // d is greater than c at the third byte.
    EXPECT_TRUE(abc < abd);
    EXPECT_TRUE(abc < abcd);
    EXPECT_TRUE(abcd > abc);
    EXPECT_TRUE(abd >= abcd);
    EXPECT_TRUE(empty < vc("\x01"));
    EXPECT_TRUE(empty <= empty);
    EXPECT_FALSE(empty < empty);
    // Bytes compare unsigned.
    EXPECT_TRUE(vc("a") < vc("\xff"));

    // The raw array holds an embedded NUL, so the length-taking constructor and string_view keep
    // all five bytes. Equality needs both the same length and the same bytes.
    const char raw[] = {'a', '\0', 'b', 'c', 'd'};
    vc five(VC_BSTRING, raw, 5);
    EXPECT_TRUE(five == vc(std::string_view(raw, 5)));
    EXPECT_FALSE(five == vc(std::string_view(raw, 4)));
    EXPECT_FALSE(five == vc("a"));
    EXPECT_TRUE(five != vc(std::string_view("a\0bce", 5)));
}

struct ErrorCase {
    const char* left;
    Op op;
    const char* right;
    const char* text;
};

// Each case runs in a child process through EXPECT_EXIT, and SCOPED_TRACE labels any failure with
// its row. The message depends on operand order: a string on the left of a relational op reports
// the string rule, while a number on the left reports the numeric rule. A container on the left of
// a relational op is an error, even though equality with a container on the left returned 0 in the
// table above.
TEST(VcDispatchDeathTest, UndefinedPairsAreRuntimeErrors) {
    const ErrorCase cases[] = {
        {"int", Op::add, "string", "can't compute on strings"},
        {"float", Op::mul, "string", "can't compute on strings"},
        {"string", Op::add, "int", "can't compute on strings"},
        {"string", Op::sub, "string", "can't compute on strings"},
        {"string", Op::add, "nil", "can't compute on strings"},
        {"int", Op::lt, "string", "can't compare non-numeric with arithmetic ops"},
        {"float", Op::ge, "string", "can't compare non-numeric with arithmetic ops"},
        {"string", Op::lt, "int", "can't compare string to non-string with relational"},
        {"string", Op::gt, "float", "can't compare string to non-string with relational"},
        {"int", Op::add, "nil", "can't use arithmetic on nil"},
        {"float", Op::div, "nil", "can't use arithmetic on nil"},
        {"nil", Op::add, "int", "can't use arithmetic on nil"},
        {"nil", Op::mul, "string", "can't use arithmetic on nil"},
        {"int", Op::mod, "float", "can't modulo floating numbers"},
        {"float", Op::mod, "int", "can't modulo floating numbers"},
        {"float", Op::mod, "float", "can't modulo floating numbers"},
        {"int", Op::add, "map", "can't do arithmetic on sets"},
        {"float", Op::lt, "vector", "can't do arithmetic on sets"},
        {"int", Op::eq, "set", "can't do arithmetic on sets"},
        {"float", Op::ne, "bag", "can't do arithmetic on sets"},
        {"string", Op::eq, "list", "can't do arithmetic on sets"},
        {"string", Op::add, "vector", "can't do arithmetic on sets"},
        {"vector", Op::lt, "int", "can't do arithmetic on sets"},
        {"map", Op::add, "int", "unimplemented aggregate op: addition"},
        {"set", Op::sub, "set", "unimplemented aggregate op: subtraction"},
        {"bag", Op::mul, "float", "unimplemented aggregate op: multiplication"},
        {"list", Op::div, "int", "unimplemented aggregate op: division"},
        {"vector", Op::mod, "map", "unimplemented aggregate op: modulo"},
        {"vector", Op::add, "string", "can't perform vector addition on this type of atom"},
        {"vector", Op::mul, "nil", "can't perform vector multiplication on this type of atom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " op " + std::to_string(static_cast<int>(c.op)) + " " +
                     c.right);
        EXPECT_VC_RUNTIME_ERROR(apply(operand(c.left), c.op, operand(c.right)), c.text);
    }
}

// The vector's second element is a string, so adding 1 fails on that element with the string
// error, and the whole expression ends the process.
TEST(VcDispatchDeathTest, FirstElementErrorStopsVectorArithmetic) {
    vc v = vc::make_vector();
    v.append(vc(1));
    v.append(vc("x"));
    EXPECT_VC_RUNTIME_ERROR(v + vc(1), "can't compute on strings");
}

} // namespace
} // namespace kavox
