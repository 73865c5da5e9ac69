/*
 * Supplies the fallback behaviour of the root value representation. Most operations a kind does
 * not override raise a runtime error that names the missing capability. A few answer without
 * failing: compare_string gives false, visit_test_and_set reports not yet reached, and hash uses
 * the object address. All container operations go through set_op_error, so a subclass changes
 * their shared message by overriding set_op_error_text alone. Per-thread state also lives here: a
 * visit generation counter that marks traversals, and a spare slot handed back by failed writing
 * access.
 */
#include "values/vc_default.h"

#include "core/fatal.h"
#include "values/diagnostics.h"

namespace kavox {

const char* vc_arith_name(VcArith op) {
    switch (op) {
    case VcArith::add:
        return "addition";
    case VcArith::subtract:
        return "subtraction";
    case VcArith::multiply:
        return "multiplication";
    case VcArith::divide:
        return "division";
    case VcArith::modulo:
        break;
    }
    // Modulo breaks out of the switch, so any value that falls outside the listed cases also gets
    // this name.
    return "modulo";
}

namespace {

uint32_t& visit_generation() {
    // Kept per thread, so passes on different threads never share a counter; it starts at 0, which
    // makes the first new generation 1.
    thread_local uint32_t generation = 0;
    return generation;
}

} // namespace

uint32_t vc_new_visit_generation() {
    uint32_t& g = visit_generation();
    // Generation 0 is never handed out: when the increment wraps after 2^32-1 passes, the run
    // stops instead of restarting the numbering.
    if (++g == 0)
        fatal_error("out of dfs");
    return g;
}

uint32_t vc_visit_generation() {
    return visit_generation();
}

vc& vc_error_slot() {
    // Default-constructed and separate for each thread; it exists only so a failed write can
    // return a reference.
    thread_local vc slot;
    return slot;
}

vc vc_default::share() const {
    // The const_cast lets sharing bump the count through a const view. add_ref does nothing for an
    // uncounted representation such as nil.
    auto* self = const_cast<vc_default*>(this);
    self->add_ref();
    return vc(self);
}

int vc_default::is_atomic() const {
    vc_runtime_error("unimp atomic");
}
int vc_default::type() const {
    vc_runtime_error("unknown type");
}
std::string vc_default::peek_text() const {
    vc_runtime_error("unimplemented substitution-rep");
}
int vc_default::len() const {
    // Length of the text form. A kind without a peek_text override fails there, so len fails too.
    return static_cast<int>(peek_text().size());
}

vc vc_default::arith_vector(VcArith op, const vc_vector&) const {
    std::string text = "can't perform vector ";
    text += vc_arith_name(op);
    text += " on this type of atom";
    vc_runtime_error(text.c_str());
}

bool vc_default::compare_string(VcCompare, const vc_string&) const {
    // With no string comparison for this kind, every operator yields false, not_equal included.
    return false;
}
bool vc_default::visit_test_and_set(uint32_t) const {
    // Never marked, so a traversal always treats such a representation as not yet reached.
    return false;
}

int vc_default::to_int() const {
    vc_runtime_error("unimp cast to int");
}
long vc_default::to_long() const {
    vc_runtime_error("unimp cast to long");
}
double vc_default::to_double() const {
    vc_runtime_error("unimp cast to double");
}
const char* vc_default::to_text() const {
    vc_runtime_error("unimp cast to char *");
}

void vc_default::printon(std::string&) const {
    vc_runtime_error("unimp printon");
}
void vc_default::stringrep(std::string&) const {
    vc_runtime_error("unimp stringrep");
}
uint32_t vc_default::hash() const {
    // Identity hash from the address truncated to 32 bits. Two distinct representations with equal
    // content hash differently unless a kind overrides this.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}
vc vc_default::copy() const {
    vc_runtime_error("unimp copy");
}

void vc_default::set_op_error() const {
    // set_op_error is declared noreturn, which is why the container stubs below have no return
    // statements.
    vc_runtime_error(set_op_error_text());
}

int vc_default::is_empty() const {
    set_op_error();
}
int vc_default::num_elems() const {
    set_op_error();
}
vc& vc_default::put(const vc&) {
    set_op_error();
}
vc& vc_default::put(int) {
    set_op_error();
}
vc vc_default::get(const vc&) const {
    set_op_error();
}
vc vc_default::get(int) const {
    set_op_error();
}
bool vc_default::contains(const vc&) const {
    set_op_error();
}
bool vc_default::find(const vc&, vc&) const {
    set_op_error();
}
void vc_default::add(const vc&) {
    set_op_error();
}
void vc_default::add_kv(const vc&, const vc&) {
    set_op_error();
}
void vc_default::del(const vc&) {
    set_op_error();
}
void vc_default::append(const vc&) {
    set_op_error();
}
vc vc_default::remove_last() {
    set_op_error();
}
void vc_default::prepend(const vc&) {
    set_op_error();
}
vc vc_default::remove_first() {
    set_op_error();
}
void vc_default::erase(int, int) {
    set_op_error();
}
void vc_default::insert(int, const vc&) {
    set_op_error();
}
void vc_default::for_each(const VcVisitor&) const {
    vc_runtime_error("can't iterate over that");
}

} // namespace kavox
