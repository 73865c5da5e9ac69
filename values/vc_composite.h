#pragma once

#include <cstdint>
#include <string>

#include "values/vc_default.h"

namespace kavox {

// Root of the non-atomic kinds (containers here, sockets elsewhere). Equality is identity;
// ordering and arithmetic with any other operand are errors.
class vc_composite : public vc_default {
public:
    int is_atomic() const override { return 0; }

    // Its stringrep, bounded so it can serve as a key or message text.
    std::string peek_text() const override;

    bool compare(VcCompare op, const vc_default& r) const override;
    vc arith(VcArith op, const vc_default& r) const override;
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    vc arith_string(VcArith op, const vc_string& left) const override;
    vc arith_vector(VcArith op, const vc_vector& left) const override;
    bool compare_int(VcCompare op, int left) const override;
    bool compare_double(VcCompare op, double left) const override;
    bool compare_string(VcCompare op, const vc_string& left) const override;

    int to_int() const override;
    long to_long() const override;
    double to_double() const override;
    const char* to_text() const override;

protected:
    [[noreturn]] void arith_error() const;
    virtual const char* arith_error_text() const { return "attempt to do arithmetic on composite"; }
    [[noreturn]] void conversion_error(const char* target) const;
    const char* set_op_error_text() const override {
        return "operation not supported on composite";
    }
};

// Root of the containers: each one has an identity number, which is also its hash.
class vc_decomposable : public vc_composite {
public:
    vc_decomposable();
    uint32_t identity() const { return identity_; }

    bool is_container() const override { return true; }
    uint32_t hash() const override { return identity_; }
    bool visit_test_and_set(uint32_t generation) const override;

    // Maps, sets, bags and lists have no arithmetic; vectors override.
    vc arith(VcArith op, const vc_default& r) const override;
    vc arith_vector(VcArith op, const vc_vector& left) const override;

    // "name(" then each element (printon followed by " "), then ")\n".
    void printon(std::string& out) const override;
    // "name(" then each element's stringrep followed by the separator, then ")".
    void stringrep(std::string& out) const override;

protected:
    const char* arith_error_text() const override { return "can't do arithmetic on sets"; }
    [[noreturn]] void aggregate_error(VcArith op) const;
    virtual const char* stringrep_separator() const { return ""; }
    // Marks this container reached; true (and "..." printed) when it already was.
    bool printed_before(std::string& out) const;

private:
    uint32_t identity_;
    mutable uint32_t visit_mark_ = 0;
};

} // namespace kavox
