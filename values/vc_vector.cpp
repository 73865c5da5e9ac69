/*
 * Implements vector values on a KtVec of handles: element-wise arithmetic against another vector
 * or a number, integer-checked indexing, equality search, and insertion and removal at the ends
 * and the middle. Arithmetic builds a new vector with vc::make_vector and fills it through put,
 * leaving both operands unchanged. Each element pair goes through vc_arith in the original
 * left-to-right order, so the element kinds decide the result.
 */
#include "values/vc_vector.h"

#include <algorithm>

#include "core/fatal.h"
#include "values/diagnostics.h"

namespace kavox {

vc_vector::vc_vector(int size) : elems_(size, false, true, 4) {}

vc vc_vector::arith_vector(VcArith op, const vc_vector& left) const {
    // The shorter length wins: [1,2,3] + [10,20] gives [11,22], and the third element is dropped.
    int n = std::min(left.elems_.num_elems(), elems_.num_elems());
    vc result = vc::make_vector(n);
    for (int i = 0; i < n; ++i)
        result.put(i) = vc_arith(left.elems_[i], op, elems_[i]);
    return result;
}

vc vc_vector::arith_int(VcArith op, int left) const {
    // The number was the left operand, so it stays on the left: 10 - [1,2] gives [9,8].
    return elementwise(op, vc(left), true);
}
vc vc_vector::arith_double(VcArith op, double left) const {
    return elementwise(op, vc(left), true);
}

vc vc_vector::elementwise(VcArith op, const vc& other, bool other_on_left) const {
    int n = elems_.num_elems();
    vc result = vc::make_vector(n);
    for (int i = 0; i < n; ++i)
        result.put(i) =
            other_on_left ? vc_arith(other, op, elems_[i]) : vc_arith(elems_[i], op, other);
    return result;
}

int vc_vector::checked_index(const vc& index) {
    // Only VC_INT indices are accepted; any other kind of index is reported as an error.
    if (index.type() != VC_INT)
        vc_runtime_error("attempt to index vector with non-integer");
    return index.to_int();
}

vc& vc_vector::put(const vc& index) {
    return elems_.grow_at(checked_index(index));
}
vc vc_vector::get(const vc& index) const {
    return elems_[checked_index(index)];
}

int vc_vector::index_of(const vc& elem) const {
    // Linear scan with the handles' ==, giving the first match, or a negative value when there is
    // none.
    return elems_.find(elem, [](const vc& a, const vc& b) { return a == b; });
}

bool vc_vector::find(const vc& elem, vc& out) const {
    int i = index_of(elem);
    if (i < 0)
        return false;
    out = elems_[i];
    return true;
}

void vc_vector::del(const vc& elem) {
    int i = index_of(elem);
    // Only the first equal element is removed; an absent element changes nothing.
    if (i >= 0)
        elems_.del(i, 1);
}

vc vc_vector::remove_last() {
    int n = elems_.num_elems();
    if (n == 0)
        vc_runtime_error("can't remove last from empty vector");
    // The last element is copied out before the size shrinks, so the returned handle outlives its
    // slot.
    vc last = elems_[n - 1];
    elems_.set_size(n - 1);
    return last;
}

vc vc_vector::remove_first() {
    if (elems_.num_elems() == 0)
        vc_runtime_error("can't remove first from empty vector");
    vc first = elems_[0];
    elems_.del(0, 1);
    return first;
}

// An empty vector takes the element at any index that is not negative.
void vc_vector::insert(int index, const vc& elem) {
    int n = elems_.num_elems();
    if (index < 0 || (n > 0 && index >= n))
        fatal_error("bad insert");
    if (n == 0) {
        elems_.append(elem);
        return;
    }
    // Opens a gap at index by shifting that element and all later ones up, then fills it. Index n
    // is rejected above, so adding at the end must use append.
    elems_.spread(index, 1);
    elems_[index] = elem;
}

void vc_vector::for_each(const VcVisitor& f) const {
    for (int i = 0; i < elems_.num_elems(); ++i)
        f(elems_[i], vc());
}

vc vc_vector::copy() const {
    // Starts empty and appends each element handle in order; the elements themselves are not
    // passed through copy().
    vc result = vc::make_vector(0);
    for (int i = 0; i < elems_.num_elems(); ++i)
        result.append(elems_[i]);
    return result;
}

} // namespace kavox
