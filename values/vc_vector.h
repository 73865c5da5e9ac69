/*
 * Declares the vector value kind, a decomposable container whose elements sit in a KtVec of
 * handles, the same type that argument lists use. Most container operations forward straight to
 * that storage. Arithmetic double-dispatches: arith hands this vector to the right operand's
 * arith_vector as the left side. Indexing by handle, equality search and the removal checks are in
 * the source file.
 */
#pragma once

#include "core/kt_vec.h"
#include "values/vc_composite.h"

namespace kavox {

// Element storage of vector values and of argument lists.
using VCArglist = KtVec<vc>;

class vc_vector : public vc_decomposable {
public:
    // With the default of 0, the vector starts empty.
    explicit vc_vector(int size = 0);
    const VCArglist& elems() const { return elems_; }

    int type() const override { return VC_VECTOR; }

    // Element-wise: vector OP vector, vector OP number and number OP vector.
    vc arith(VcArith op, const vc_default& r) const override { return r.arith_vector(op, *this); }
    vc arith_vector(VcArith op, const vc_vector& left) const override;
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    // Element i OP other, or other OP element i when other_on_left.
    vc elementwise(VcArith op, const vc& other, bool other_on_left) const;

    int is_empty() const override { return elems_.num_elems() == 0; }
    int num_elems() const override { return elems_.num_elems(); }
    vc& put(const vc& index) override;
    vc& put(int index) override { return elems_.grow_at(index); }
    vc get(const vc& index) const override;
    // No index check here: the int goes straight to the storage, unlike the handle overload, which
    // checks the index kind.
    vc get(int index) const override { return elems_[index]; }
    // Linear equality search over all elements.
    bool contains(const vc& elem) const override { return index_of(elem) >= 0; }
    bool find(const vc& elem, vc& out) const override;
    void add(const vc& elem) override { elems_.append(elem); }
    void del(const vc& elem) override;
    void append(const vc& elem) override { elems_.append(elem); }
    vc remove_last() override;
    // Goes through insert, so an empty vector simply takes the element; otherwise every element
    // shifts up by one.
    void prepend(const vc& elem) override { insert(0, elem); }
    vc remove_first() override;
    // start and count are forwarded to the storage unchecked.
    void erase(int start, int count) override { elems_.del(start, count); }
    void insert(int index, const vc& elem) override;
    void for_each(const VcVisitor& f) const override;
    vc copy() const override;

protected:
    // Elements are separated by single spaces in the string form.
    const char* stringrep_separator() const override { return " "; }

private:
    int index_of(const vc& elem) const;
    static int checked_index(const vc& index);

    // Owned storage; elems() exposes it read-only.
    VCArglist elems_;
};

} // namespace kavox
