/*
 * Implements comparison, arithmetic, conversion, printing and hashing for the atomic values: int,
 * double, byte string and the shared nil. Binary operations use double dispatch. The left
 * operand's compare or arith calls the right operand's compare_X or arith_X and passes its own raw
 * value as left, so inside those methods the member is the right operand. Numeric pairs share
 * numeric_compare, int_arith and double_arith, and mixed int/double pairs work in double.
 * Mismatched kinds either answer equality as plain false/true or raise vc_runtime_error.
 */
#include "values/vc_atomic.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "values/diagnostics.h"
#include "values/vc_vector.h"

namespace kavox {
namespace {

// Maps each comparison op onto the built-in operator for the two raw values, with the usual
// conversions when int and double mix. not_equal breaks out of the switch, so an op value outside
// the listed cases also reaches the final l != r.
template <class L, class R> bool numeric_compare(VcCompare op, L l, R r) {
    switch (op) {
    case VcCompare::less:
        return l < r;
    case VcCompare::less_equal:
        return l <= r;
    case VcCompare::greater:
        return l > r;
    case VcCompare::greater_equal:
        return l >= r;
    case VcCompare::equal:
        return l == r;
    case VcCompare::not_equal:
        break;
    }
    return l != r;
}

// Equal and not-equal answer 0 and 1 between unlike atoms; ordering them is an error.
bool unlike_compare(VcCompare op, const char* ordering_error) {
    if (op == VcCompare::equal)
        return false;
    if (op == VcCompare::not_equal)
        return true;
    // Reached only for the four ordering ops; the caller passes the message that fits its pair of
    // kinds.
    vc_runtime_error(ordering_error);
}

constexpr const char* kNonNumericOrdering = "can't compare non-numeric with arithmetic ops";
constexpr const char* kStringOrdering = "can't compare string to non-string with relational";

// 32-bit arithmetic that wraps instead of overflowing.
vc int_arith(VcArith op, int l, int r) {
    // Unsigned copies make add, subtract and multiply wrap modulo 2^32 instead of overflowing;
    // INT_MAX + 1 gives INT_MIN.
    auto a = static_cast<uint32_t>(l);
    auto b = static_cast<uint32_t>(r);
    switch (op) {
    case VcArith::add:
        return vc(static_cast<int>(a + b));
    case VcArith::subtract:
        return vc(static_cast<int>(a - b));
    case VcArith::multiply:
        return vc(static_cast<int>(a * b));
    case VcArith::divide:
        // Dividing by -1 is done as unsigned negation, so INT_MIN / -1 wraps to INT_MIN instead of
        // overflowing. Other divisors use int division, which truncates toward zero (-7 / 2 is
        // -3).
        return vc(r == -1 ? static_cast<int>(0u - a) : l / r);
    case VcArith::modulo:
        break;
    }
    // Modulo by -1 is answered as 0 directly, keeping INT_MIN % -1 off the int operator. Otherwise
    // the sign follows the left operand (-7 % 2 is -1).
    return vc(r == -1 ? 0 : l % r);
}

// Plain double arithmetic, so dividing by zero gives an infinity or NaN rather than an error;
// modulo has no double form and raises a runtime error.
vc double_arith(VcArith op, double l, double r) {
    switch (op) {
    case VcArith::add:
        return vc(l + r);
    case VcArith::subtract:
        return vc(l - r);
    case VcArith::multiply:
        return vc(l * r);
    case VcArith::divide:
        return vc(l / r);
    case VcArith::modulo:
        break;
    }
    vc_runtime_error("can't modulo floating numbers");
}

// True for ASCII 0x20 to 0x7e and for tab, newline, vertical tab, form feed and carriage return;
// vc_string::printon escapes every other byte.
bool printable(unsigned char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Used when a string is the left operand of arithmetic; int, double and string on the right all
// land here because none of them overrides it.
vc vc_atomic::arith_string(VcArith, const vc_string&) const {
    vc_runtime_error("can't compute on strings");
}

std::string vc_int::peek_text() const {
    return std::to_string(v_);
}
// The other int arrives as left and v_ is the right operand, so 7 - 2 arrives as
// arith_int(subtract, 7) on the int 2.
vc vc_int::arith_int(VcArith op, int left) const {
    return int_arith(op, left, v_);
}
vc vc_int::arith_double(VcArith op, double left) const {
    return double_arith(op, left, v_);
}
// Passes this int, through share(), to the vector's elementwise, with the vector kept as the left
// operand.
vc vc_int::arith_vector(VcArith op, const vc_vector& left) const {
    return left.elementwise(op, share(), false);
}
bool vc_int::compare_int(VcCompare op, int left) const {
    return numeric_compare(op, left, v_);
}
bool vc_int::compare_double(VcCompare op, double left) const {
    // The int widens to double, so 2 compares equal to 2.0.
    return numeric_compare(op, left, static_cast<double>(v_));
}
bool vc_int::compare_string(VcCompare op, const vc_string&) const {
    return unlike_compare(op, kStringOrdering);
}
const char* vc_int::to_text() const {
    vc_runtime_error("can't convert int to string (unimp)");
}
void vc_int::printon(std::string& out) const {
    out += std::to_string(v_);
}
// Adds the two 16-bit halves: 0x00010002 hashes to 1 + 2 = 3, and -1 hashes to 0xFFFF + 0xFFFF =
// 0x1FFFE.
uint32_t vc_int::hash() const {
    auto u = static_cast<uint32_t>(v_);
    return (u >> 16) + (u & 0xFFFF);
}

std::string vc_double::peek_text() const {
    char text[64];
    std::snprintf(text, sizeof text, "%g", d_);
    return text;
}
vc vc_double::arith_int(VcArith op, int left) const {
    return double_arith(op, left, d_);
}
vc vc_double::arith_double(VcArith op, double left) const {
    return double_arith(op, left, d_);
}
vc vc_double::arith_vector(VcArith op, const vc_vector& left) const {
    return left.elementwise(op, share(), false);
}
bool vc_double::compare_int(VcCompare op, int left) const {
    return numeric_compare(op, static_cast<double>(left), d_);
}
bool vc_double::compare_double(VcCompare op, double left) const {
    return numeric_compare(op, left, d_);
}
bool vc_double::compare_string(VcCompare op, const vc_string&) const {
    return unlike_compare(op, kStringOrdering);
}
int vc_double::to_int() const {
    vc_runtime_error("truncating double");
}
long vc_double::to_long() const {
    vc_runtime_error("truncating double");
}
const char* vc_double::to_text() const {
    vc_runtime_error("can't convert double to char *");
}
void vc_double::printon(std::string& out) const {
    std::ostringstream s;
    s << d_;
    out += s.str();
}
// NaN, infinities and magnitudes whose hundredfold leaves the 32-bit range have no
// truncated value; they all hash to 0 rather than to whatever the conversion yields.
uint32_t vc_double::hash() const {
    // Scaling by 100 and truncating toward zero makes two decimals count: 1.25 hashes to 125 and
    // -0.5 to the unsigned form of -50. The double 1.0 hashes to 100 while the int 1 hashes to 1.
    double scaled = d_ * 100;
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0))
        return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

vc vc_string::arith_int(VcArith, int) const {
    vc_runtime_error("can't compute on strings");
}
vc vc_string::arith_double(VcArith, double) const {
    vc_runtime_error("can't compute on strings");
}
// String on the left, number on the right: equality answers without error, and ordering is
// rejected with the non-numeric message.
bool vc_string::compare_int(VcCompare op, int) const {
    return unlike_compare(op, kNonNumericOrdering);
}
bool vc_string::compare_double(VcCompare op, double) const {
    return unlike_compare(op, kNonNumericOrdering);
}
bool vc_string::compare_string(VcCompare op, const vc_string& left) const {
    std::string_view l = left.bytes_;
    std::string_view r = bytes_;
    if (op == VcCompare::equal || op == VcCompare::not_equal) {
        // The length and cached-hash checks run before the byte comparison; unequal hashes already
        // prove the strings differ.
        bool same = l.size() == r.size() && left.hash() == hash() && l == r;
        return op == VcCompare::equal ? same : !same;
    }
    // memcmp orders bytes as unsigned over the shorter length, and a tie goes to the shorter
    // string, so "ab" < "abc" and "b" > "abc".
    int order = std::memcmp(l.data(), r.data(), std::min(l.size(), r.size()));
    if (order == 0)
        order = l.size() < r.size() ? -1 : (l.size() > r.size() ? 1 : 0);
    return numeric_compare(op, order, 0);
}
int vc_string::to_int() const {
    // Parses a leading base-10 integer after optional whitespace and sign. "12ab" yields 12, text
    // with no digits yields 0, and out-of-range results are clamped, so "99999999999" gives
    // INT_MAX.
    long long v = std::strtoll(bytes_.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
double vc_string::to_double() const {
    // Parses a leading number in the same prefix-only way: "3.5kg" gives 3.5 and "abc" gives 0.0.
    return std::strtod(bytes_.c_str(), nullptr);
}
void vc_string::printon(std::string& out) const {
    for (unsigned char c : bytes_) {
        if (printable(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // Writes a backslash, x and two lowercase hex digits, so byte 0xE9 becomes \xe9; with
            // the NUL that is five characters.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
}
// Encloses the bytes in vertical bars and backslash-escapes any bar or backslash inside, so a|b is
// written as |a\|b|.
void vc_string::stringrep(std::string& out) const {
    out += '|';
    for (char c : bytes_) {
        if (c == '|' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '|';
}
// Little-endian 32-bit words, then the tail bytes as signed, all times 22695477.
uint32_t vc_string::hash() const {
    // Computed once and cached in the mutable fields; only the constructor sets bytes_, so the
    // cache stays valid.
    if (!hashed_) {
        auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
        size_t n = bytes_.size();
        uint32_t sum = 0;
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            sum += static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
                   static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
        for (; i < n; ++i)
            sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
        hash_ = sum * 22695477u;
        hashed_ = true;
    }
    return hash_;
}

vc_nil_rep* vc_nil_rep::nil() {
    // Never destroyed, so handles released during exit still find it.
    static vc_nil_rep* const instance = new vc_nil_rep;
    return instance;
}

// Nil on the left is below every non-nil value and equal only to nil: nil < 5 and nil <= nil hold,
// and nil > x never does.
bool vc_nil_rep::compare(VcCompare op, const vc_default& r) const {
    bool right_nil = r.is_nil();
    switch (op) {
    case VcCompare::less:
        return !right_nil;
    case VcCompare::less_equal:
        return true;
    case VcCompare::greater:
        return false;
    case VcCompare::greater_equal:
    case VcCompare::equal:
        return right_nil;
    case VcCompare::not_equal:
        break;
    }
    return !right_nil;
}
vc vc_nil_rep::arith(VcArith, const vc_default&) const {
    vc_runtime_error("can't use arithmetic on nil");
}
vc vc_nil_rep::arith_int(VcArith, int) const {
    vc_runtime_error("can't use arithmetic on nil");
}
vc vc_nil_rep::arith_double(VcArith, double) const {
    vc_runtime_error("can't use arithmetic on nil");
}
// A number is below nil and never equal to it.
bool vc_nil_rep::compare_int(VcCompare op, int) const {
    return op == VcCompare::less || op == VcCompare::less_equal || op == VcCompare::not_equal;
}
// A double on the left compares with nil exactly as an int does; the 0 passed on is unused.
bool vc_nil_rep::compare_double(VcCompare op, double) const {
    return compare_int(op, 0);
}
bool vc_nil_rep::compare_string(VcCompare op, const vc_string&) const {
    // String on the left, nil on the right: only != holds, and the ordering ops answer false
    // rather than raising.
    return op == VcCompare::not_equal;
}

} // namespace kavox
