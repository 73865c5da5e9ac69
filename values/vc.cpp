/*
 * Implements the vc handle: each handle holds one reference to a vc_default representation, nil
 * when nothing else is given. Every query, comparison, arithmetic or container operation forwards
 * to that representation's virtual methods, which decide by kind. Copies add a reference, while
 * destruction and assignment release one; a moved-from handle is left holding nil, so there is
 * always a representation to release. The typed constructor turns a type code and text into a
 * fresh representation, using parse_typed_int for ints. The checked helpers at the end test kind,
 * bounds or key first, so outside data cannot reach the fatal paths.
 */
#include "values/vc.h"

#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "values/vc_atomic.h"
#include "values/vc_containers.h"
#include "values/vc_vector.h"

namespace kavox {
namespace {

// Optional sign, then 0b/0o/0x or decimal digits read as an unsigned 32-bit number.
int parse_typed_int(const char* text) {
    // A null text reads as empty, which parses as 0 because the loop below sees no digits.
    const char* p = text ? text : "";
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    unsigned base = 10;
    // A lone "0" stays decimal. "0x1F" switches to base 16 and skips the prefix, giving 31, while
    // "012" has no prefix letter and is read in base 10 as 12.
    if (p[0] == '0' && p[1] != '\0') {
        char prefix = p[1];
        base = (prefix == 'b' || prefix == 'B')   ? 2
               : (prefix == 'o' || prefix == 'O') ? 8
               : (prefix == 'x' || prefix == 'X') ? 16
                                                  : 10;
        if (base != 10)
            p += 2;
    }
    uint64_t acc = 0;
    for (; *p != '\0'; ++p) {
        char c = *p;
        // Letters count from 10, so any byte that is not a digit of the base ends the loop; other
        // bytes get 99, which is above every base.
        unsigned digit = (c >= '0' && c <= '9')   ? static_cast<unsigned>(c - '0')
                         : (c >= 'a' && c <= 'z') ? static_cast<unsigned>(c - 'a' + 10)
                         : (c >= 'A' && c <= 'Z') ? static_cast<unsigned>(c - 'A' + 10)
                                                  : 99;
        if (digit >= base)
            break;
        // The sum saturates at 0xFFFFFFFF instead of wrapping, so long digit strings never
        // overflow the 64-bit accumulator.
        acc = std::min<uint64_t>(acc * base + digit, 0xFFFFFFFFull);
    }
    // Stopping before the end means a byte outside the base, as in "12z" or "0b102", and that ends
    // the process.
    if (*p != '\0')
        fatal_error("bogus long construction");
    auto u = static_cast<uint32_t>(acc);
    // Negation works on the unsigned value, so "-5" gives 0xFFFFFFFB, which reads as -5 once
    // converted to int.
    return static_cast<int>(negative ? 0u - u : u);
}

// The nil representation handed to default-built handles, moved-from handles and null adoptions.
vc_default* nil_rep() {
    return vc_nil_rep::nil();
}

} // namespace

const char* vc_type_name(int type_code) {
    static const char* const kNames[] = {
        "<<unknown>>", "int",    "string", "float",  "nil",    "cvar",     "func",     "set",
        "map",         "vector", "list",   "bag",    "regex",  "file",     "socket",   "socket",
        "socket",      "chit",   "object", "memsel", "memfun", "homochar", "homolong", "homofloat",
        "homodouble",  "record", "membuf", "string", "filter", "socket"};
    constexpr int kCount = sizeof kNames / sizeof kNames[0];
    // Looks up the name directly by code: 0, negative codes and codes from 30 up (30 included)
    // give "<<unknown>>".
    return type_code > 0 && type_code < kCount ? kNames[type_code] : kNames[0];
}

vc::vc() noexcept : rep_(nil_rep()) {}
vc::vc(int v) : rep_(new vc_int(v)) {}
// A long is narrowed to int, matching the 32-bit int kind.
vc::vc(long v) : rep_(new vc_int(static_cast<int>(v))) {}
vc::vc(double d) : rep_(new vc_double(d)) {}
// Only the exact text "nil" becomes nil; a null pointer gives an empty string.
vc::vc(const char* text)
    : rep_(text && std::strcmp(text, "nil") == 0
               ? nil_rep()
               : new vc_string(text ? std::string_view(text) : std::string_view())) {}
vc::vc(std::string_view bytes) : rep_(new vc_string(bytes)) {}

vc::vc(int type_code, const char* text, long extra) : rep_(nullptr) {
    const char* t = text ? text : "";
    switch (type_code) {
    case VC_INT:
        rep_ = new vc_int(parse_typed_int(t));
        break;
    case VC_STRING:
        rep_ = new vc_string(t);
        break;
    case VC_FLOAT:
        // strtod stops at the first unusable byte and gives 0.0 when nothing parses, so bad float
        // text is not fatal, unlike bad int text.
        rep_ = new vc_double(std::strtod(t, nullptr));
        break;
    case VC_SET:
        rep_ = new vc_set(VcBuckets<vc>::kDefaultBuckets);
        break;
    case VC_MAP:
        // An extra of zero means the default bucket count.
        rep_ = new vc_map(extra != 0 ? static_cast<int>(extra) : VcBuckets<vc>::kDefaultBuckets);
        break;
    case VC_VECTOR:
        rep_ = new vc_vector(static_cast<int>(extra));
        break;
    case VC_LIST:
        rep_ = new vc_list_set;
        break;
    case VC_BAG:
        rep_ = new vc_bag(VcBuckets<vc>::kDefaultBuckets);
        break;
    case VC_BSTRING:
        // A null text or a non-positive extra gives an empty string, so the pointer is never read
        // in those cases.
        rep_ =
            new vc_string(std::string_view(t, text && extra > 0 ? static_cast<size_t>(extra) : 0));
        break;
    default:
        fatal_error("bad type in vc conversion");
    }
}

// Adopting null yields nil, which keeps rep_ non-null for every handle.
vc::vc(vc_default* adopted) noexcept : rep_(adopted ? adopted : nil_rep()) {}

vc::vc(const vc& o) noexcept : rep_(o.rep_) {
    rep_->add_ref();
}
// The source keeps a valid nil, so its destructor and any later assignment still have something to
// release.
vc::vc(vc&& o) noexcept : rep_(o.rep_) {
    o.rep_ = nil_rep();
}

vc& vc::operator=(const vc& o) noexcept {
    // The new reference is taken before the old one is released. If both handles share a
    // representation, releasing first could drop its count to zero while it is still needed; this
    // order also covers self-assignment.
    o.rep_->add_ref();
    rep_->release();
    rep_ = o.rep_;
    return *this;
}

vc& vc::operator=(vc&& o) noexcept {
    // A self-move must not release the representation it is about to keep.
    if (this != &o) {
        rep_->release();
        rep_ = o.rep_;
        o.rep_ = nil_rep();
    }
    return *this;
}

vc::~vc() {
    rep_->release();
}

vc vc::make_map(int buckets) {
    return vc(new vc_map(buckets));
}
vc vc::make_set(int buckets) {
    return vc(new vc_set(buckets));
}
vc vc::make_bag(int buckets) {
    return vc(new vc_bag(buckets));
}
vc vc::make_vector(int size) {
    return vc(new vc_vector(size));
}
vc vc::make_list() {
    return vc(new vc_list_set);
}
vc vc::make_int_dtor(int v, void (*cleanup)(int)) {
    return vc(new vc_int_dtor(v, cleanup));
}

// Every member from here on forwards to the representation, so its behaviour, fatal cases
// included, depends on that representation's kind.
int vc::type() const {
    return rep_->type();
}
bool vc::is_nil() const {
    return rep_->is_nil();
}
bool vc::is_atomic() const {
    return rep_->is_atomic() != 0;
}
bool vc::is_container() const {
    return rep_->is_container();
}

int vc::to_int() const {
    return rep_->to_int();
}
long vc::to_long() const {
    return rep_->to_long();
}
double vc::to_double() const {
    return rep_->to_double();
}
const char* vc::to_text() const {
    return rep_->to_text();
}
std::string vc::peek_text() const {
    return rep_->peek_text();
}
int vc::len() const {
    return rep_->len();
}
uint32_t vc::hash() const {
    return rep_->hash();
}

bool vc::operator==(const vc& r) const {
    return rep_->compare(VcCompare::equal, *r.rep_);
}
bool vc::operator!=(const vc& r) const {
    return rep_->compare(VcCompare::not_equal, *r.rep_);
}
bool vc::operator<(const vc& r) const {
    return rep_->compare(VcCompare::less, *r.rep_);
}
bool vc::operator<=(const vc& r) const {
    return rep_->compare(VcCompare::less_equal, *r.rep_);
}
bool vc::operator>(const vc& r) const {
    return rep_->compare(VcCompare::greater, *r.rep_);
}
bool vc::operator>=(const vc& r) const {
    return rep_->compare(VcCompare::greater_equal, *r.rep_);
}

vc vc::operator+(const vc& r) const {
    return rep_->arith(VcArith::add, *r.rep_);
}
vc vc::operator-(const vc& r) const {
    return rep_->arith(VcArith::subtract, *r.rep_);
}
vc vc::operator*(const vc& r) const {
    return rep_->arith(VcArith::multiply, *r.rep_);
}
vc vc::operator/(const vc& r) const {
    return rep_->arith(VcArith::divide, *r.rep_);
}
vc vc::operator%(const vc& r) const {
    return rep_->arith(VcArith::modulo, *r.rep_);
}

bool vc::is_empty() const {
    return rep_->is_empty() != 0;
}
int vc::num_elems() const {
    return rep_->num_elems();
}
vc& vc::put(int index) {
    return rep_->put(index);
}
vc& vc::put(const vc& index) {
    return rep_->put(index);
}
vc vc::operator[](int index) const {
    return rep_->get(index);
}
vc vc::operator[](const vc& index) const {
    return rep_->get(index);
}
bool vc::contains(const vc& elem_or_key) const {
    return rep_->contains(elem_or_key);
}
bool vc::find(const vc& elem_or_key, vc& out) const {
    return rep_->find(elem_or_key, out);
}
void vc::add(const vc& elem) {
    rep_->add(elem);
}
void vc::add_kv(const vc& key, const vc& value) {
    rep_->add_kv(key, value);
}
void vc::del(const vc& elem_or_key) {
    rep_->del(elem_or_key);
}
void vc::append(const vc& elem) {
    rep_->append(elem);
}
void vc::prepend(const vc& elem) {
    rep_->prepend(elem);
}
vc vc::remove_last() {
    return rep_->remove_last();
}
vc vc::remove_first() {
    return rep_->remove_first();
}
void vc::erase(int start, int count) {
    rep_->erase(start, count);
}
void vc::insert(int index, const vc& elem) {
    rep_->insert(index, elem);
}
vc vc::copy() const {
    return rep_->copy();
}

void vc::for_each(const std::function<void(const vc&, const vc&)>& f) const {
    rep_->for_each(f);
}

std::string vc::printon() const {
    std::string out;
    // A new visit generation is started before each walk, so visits recorded by an earlier print
    // are not taken for visits in this one.
    vc_new_visit_generation();
    rep_->printon(out);
    return out;
}

std::string vc::stringrep() const {
    std::string out;
    vc_new_visit_generation();
    rep_->stringrep(out);
    return out;
}

const vc& vc_t() {
    // Built once on first use; every call returns that same handle.
    static const vc t("t");
    return t;
}

const vc& vc_nil() {
    static const vc nil;
    return nil;
}

std::optional<int> checked_int(const vc& v) {
    // Only ints pass; a float is absent rather than truncated.
    if (v.type() != VC_INT)
        return std::nullopt;
    return v.to_int();
}

std::optional<double> checked_number(const vc& v) {
    int type = v.type();
    if (type != VC_INT && type != VC_FLOAT)
        return std::nullopt;
    // Ints are widened to double, so 3 and 3.0 both give 3.0.
    return v.to_double();
}

std::optional<std::string_view> checked_bytes(const vc& v) {
    if (v.type() != VC_STRING)
        return std::nullopt;
    // Reached only for the string kind, so the cast matches the representation. The view lasts
    // only while some handle keeps this string alive.
    return static_cast<const vc_string*>(v.rep())->bytes();
}

std::optional<vc> checked_elem(const vc& vector, int index) {
    // The range is tested first because reading out of range with operator[] is fatal.
    if (vector.type() != VC_VECTOR || index < 0 || index >= vector.num_elems())
        return std::nullopt;
    return vector[index];
}

// Only atomic keys: probing stored keys with a container could be an arithmetic error.
std::optional<vc> checked_lookup(const vc& map, const vc& key) {
    vc value;
    // A non-map, a container key or a missing key all give absent; otherwise find copies the value
    // out.
    if (map.type() != VC_MAP || !key.is_atomic() || !map.find(key, value))
        return std::nullopt;
    return value;
}

} // namespace kavox
