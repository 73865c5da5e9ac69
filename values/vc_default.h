#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "values/vc.h"

namespace kavox {

enum class VcArith { add, subtract, multiply, divide, modulo };
enum class VcCompare { less, less_equal, greater, greater_equal, equal, not_equal };

// "addition", "subtraction", ... as the error texts name the operations.
const char* vc_arith_name(VcArith op);

// Starts a print or serialization pass: a container whose mark differs from the current
// generation has not been reached yet in this pass. Wrapping to 0 is fatal "out of dfs".
uint32_t vc_new_visit_generation();
uint32_t vc_visit_generation();

// Writing access that failed still needs a slot to hand back; it is never used.
vc& vc_error_slot();

class vc_string;
class vc_vector;

using VcVisitor = std::function<void(const vc& key_or_elem, const vc& value)>;

// Root of every representation: the reference count and the error behaviour of every
// operation a kind does not define. A two-operand operation calls the right operand's
// typed variant (arith_int, compare_string, ...) with the left operand's content.
class vc_default {
public:
    vc_default() = default;
    vc_default(const vc_default&) = delete;
    vc_default& operator=(const vc_default&) = delete;
    virtual ~vc_default() = default;

    void add_ref() noexcept {
        if (counted_)
            ++count_;
    }
    void release() noexcept {
        if (counted_ && --count_ == 0)
            delete this;
    }
    int ref_count() const noexcept { return count_; }

    // A new handle sharing this representation.
    vc share() const;

    virtual int is_atomic() const;
    virtual int type() const;
    virtual bool is_nil() const { return false; }
    virtual bool is_container() const { return false; }
    virtual std::string peek_text() const;
    virtual int len() const;

    // This representation is the left operand.
    virtual bool compare(VcCompare op, const vc_default& r) const = 0;
    virtual vc arith(VcArith op, const vc_default& r) const = 0;

    // This representation is the right operand of a left operand of the named kind.
    virtual vc arith_int(VcArith op, int left) const = 0;
    virtual vc arith_double(VcArith op, double left) const = 0;
    virtual vc arith_string(VcArith op, const vc_string& left) const = 0;
    virtual vc arith_vector(VcArith op, const vc_vector& left) const;
    virtual bool compare_int(VcCompare op, int left) const = 0;
    virtual bool compare_double(VcCompare op, double left) const = 0;
    virtual bool compare_string(VcCompare op, const vc_string& left) const;
    virtual bool equal_container(const vc_default& left) const { return &left == this; }

    // True when already reached in this generation; marks it reached otherwise.
    virtual bool visit_test_and_set(uint32_t generation) const;

    virtual int to_int() const;
    virtual long to_long() const;
    virtual double to_double() const;
    virtual const char* to_text() const;

    virtual void printon(std::string& out) const;
    virtual void stringrep(std::string& out) const;
    virtual uint32_t hash() const;
    virtual vc copy() const;

    // Container operations.
    virtual int is_empty() const;
    virtual int num_elems() const;
    virtual vc& put(const vc& index);
    virtual vc& put(int index);
    virtual vc get(const vc& index) const;
    virtual vc get(int index) const;
    virtual bool contains(const vc& elem_or_key) const;
    virtual bool find(const vc& elem_or_key, vc& out) const;
    virtual void add(const vc& elem);
    virtual void add_kv(const vc& key, const vc& value);
    virtual void del(const vc& elem_or_key);
    virtual void append(const vc& elem);
    virtual vc remove_last();
    virtual void prepend(const vc& elem);
    virtual vc remove_first();
    virtual void erase(int start, int count);
    virtual void insert(int index, const vc& elem);
    virtual void for_each(const VcVisitor& f) const;

protected:
    // The nil representation is built uncounted: it is never counted down or destroyed.
    explicit vc_default(bool counted) : counted_(counted) {}

    // Every container operation a kind lacks reports this.
    [[noreturn]] void set_op_error() const;
    virtual const char* set_op_error_text() const { return "can't do set operation on atomic"; }

private:
    int count_ = 1;
    bool counted_ = true;
};

// a OP b through the representations, for code holding handles.
inline vc vc_arith(const vc& l, VcArith op, const vc& r) {
    return l.rep()->arith(op, *r.rep());
}
inline bool vc_compare(const vc& l, VcCompare op, const vc& r) {
    return l.rep()->compare(op, *r.rep());
}

} // namespace kavox
