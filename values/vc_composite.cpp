/*
 * Gives composite values their shared behaviour: arithmetic, ordering and numeric conversion raise
 * runtime errors whose text a subclass can choose. Equality is handed to the right operand's
 * equal_container. Containers print by walking their elements recursively. A visit generation,
 * renewed by peek_text, marks each container reached, so a container met again in the same walk
 * prints as "..." and cycles end.
 */
#include "values/vc_composite.h"

#include "core/fatal.h"
#include "values/diagnostics.h"

namespace kavox {
namespace {

constexpr size_t kMaxPeekChars = 8191;

// Each thread counts from 0 on its own, and the counter wraps after 2^32 containers.
uint32_t next_container_identity() {
    thread_local uint32_t next = 0;
    return next++;
}

} // namespace

std::string vc_composite::peek_text() const {
    std::string text;
    // A fresh generation makes marks from earlier walks stale, so each container prints in full
    // once in this walk.
    vc_new_visit_generation();
    stringrep(text);
    // Text over 8191 characters ends the process instead of being cut short.
    if (text.size() > kMaxPeekChars)
        fatal_error("composite peek overflow");
    return text;
}

// For == and != the right operand decides through equal_container; any ordering op is an
// arithmetic error.
bool vc_composite::compare(VcCompare op, const vc_default& r) const {
    if (op == VcCompare::equal)
        return r.equal_container(*this);
    if (op == VcCompare::not_equal)
        return !r.equal_container(*this);
    arith_error();
}

vc vc_composite::arith(VcArith, const vc_default&) const {
    arith_error();
}
vc vc_composite::arith_int(VcArith, int) const {
    arith_error();
}
vc vc_composite::arith_double(VcArith, double) const {
    arith_error();
}
vc vc_composite::arith_string(VcArith, const vc_string&) const {
    arith_error();
}
vc vc_composite::arith_vector(VcArith, const vc_vector&) const {
    arith_error();
}
bool vc_composite::compare_int(VcCompare, int) const {
    arith_error();
}
bool vc_composite::compare_double(VcCompare, double) const {
    arith_error();
}
bool vc_composite::compare_string(VcCompare, const vc_string&) const {
    arith_error();
}

int vc_composite::to_int() const {
    conversion_error("int");
}
long vc_composite::to_long() const {
    conversion_error("long");
}
double vc_composite::to_double() const {
    conversion_error("double");
}
const char* vc_composite::to_text() const {
    conversion_error("const char *");
}

void vc_composite::arith_error() const {
    vc_runtime_error(arith_error_text());
}

void vc_composite::conversion_error(const char* target) const {
    std::string text = "can't convert composite to ";
    text += target;
    // This message ends with a newline, unlike the other error texts here.
    text += '\n';
    vc_runtime_error(text.c_str());
}

vc_decomposable::vc_decomposable() : identity_(next_container_identity()) {}

// Marks this container with the generation and says whether it was already marked: the first call
// in a generation answers false, later ones true.
bool vc_decomposable::visit_test_and_set(uint32_t generation) const {
    if (visit_mark_ == generation)
        return true;
    visit_mark_ = generation;
    return false;
}

vc vc_decomposable::arith(VcArith op, const vc_default&) const {
    aggregate_error(op);
}
vc vc_decomposable::arith_vector(VcArith op, const vc_vector&) const {
    aggregate_error(op);
}

void vc_decomposable::aggregate_error(VcArith op) const {
    std::string text = "unimplemented aggregate op: ";
    text += vc_arith_name(op);
    vc_runtime_error(text.c_str());
}

bool vc_decomposable::printed_before(std::string& out) const {
    if (!visit_test_and_set(vc_visit_generation()))
        return false;
    out += "...";
    return true;
}

// A list holding 1 and 2 prints its type name then "(1 2 )\n", with a space after every element.
// The visitor's second argument is ignored, so vc_map overrides this to print its values.
void vc_decomposable::printon(std::string& out) const {
    if (printed_before(out))
        return;
    out += vc_type_name(type());
    out += '(';
    for_each([&out](const vc& elem, const vc&) {
        elem.rep()->printon(out);
        out += ' ';
    });
    out += ")\n";
}

void vc_decomposable::stringrep(std::string& out) const {
    if (printed_before(out))
        return;
    out += vc_type_name(type());
    out += '(';
    const char* separator = stringrep_separator();
    // Every element, the last included, is followed by the separator, which stays empty unless a
    // subclass overrides stringrep_separator.
    for_each([&out, separator](const vc& elem, const vc&) {
        elem.rep()->stringrep(out);
        out += separator;
    });
    out += ')';
}

} // namespace kavox
