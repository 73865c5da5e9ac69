/*
 * Declares the atomic value kinds built on vc_default: an int, an int that runs a callback when
 * destroyed, a double, a byte string and the process-wide nil. Each kind forwards compare and
 * arith to the right operand's typed method, passing its own raw value. Conversions, printing,
 * hashing and copying are all answered from that stored value, and every kind reports is_atomic as
 * 1.
 */
#pragma once

#include <string>
#include <string_view>

#include "values/vc_default.h"

namespace kavox {

class vc_atomic : public vc_default {
public:
    vc_atomic() = default;
    int is_atomic() const override { return 1; }
    vc arith_string(VcArith op, const vc_string& left) const override;

protected:
    // Lets a subclass pass counted on to vc_default; only the nil instance passes false.
    explicit vc_atomic(bool counted) : vc_default(counted) {}
};

class vc_int : public vc_atomic {
public:
    explicit vc_int(int v) : v_(v) {}
    int value() const { return v_; }

    int type() const override { return VC_INT; }
    std::string peek_text() const override;

    // Double dispatch: r sees this int as the left operand through compare_int; the arith forward
    // below works the same way.
    bool compare(VcCompare op, const vc_default& r) const override { return r.compare_int(op, v_); }
    vc arith(VcArith op, const vc_default& r) const override { return r.arith_int(op, v_); }
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    vc arith_vector(VcArith op, const vc_vector& left) const override;
    bool compare_int(VcCompare op, int left) const override;
    bool compare_double(VcCompare op, double left) const override;
    bool compare_string(VcCompare op, const vc_string& left) const override;

    int to_int() const override { return v_; }
    long to_long() const override { return v_; }
    double to_double() const override { return v_; }
    const char* to_text() const override;

    void printon(std::string& out) const override;
    // For numbers the string form is the printed form; only strings delimit and escape themselves.
    void stringrep(std::string& out) const override { printon(out); }
    uint32_t hash() const override;
    vc copy() const override { return vc(v_); }

private:
    int v_;
};

// An int whose destruction calls the cleanup callback with the held value; a null cleanup means
// nothing is called.
class vc_int_dtor : public vc_int {
public:
    using Cleanup = void (*)(int);
    vc_int_dtor(int v, Cleanup cleanup) : vc_int(v), cleanup_(cleanup) {}
    ~vc_int_dtor() override {
        if (cleanup_)
            cleanup_(value());
    }

private:
    Cleanup cleanup_;
};

class vc_double : public vc_atomic {
public:
    explicit vc_double(double d) : d_(d) {}
    double value() const { return d_; }

    int type() const override { return VC_FLOAT; }
    std::string peek_text() const override;

    bool compare(VcCompare op, const vc_default& r) const override {
        return r.compare_double(op, d_);
    }
    vc arith(VcArith op, const vc_default& r) const override { return r.arith_double(op, d_); }
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    vc arith_vector(VcArith op, const vc_vector& left) const override;
    bool compare_int(VcCompare op, int left) const override;
    bool compare_double(VcCompare op, double left) const override;
    bool compare_string(VcCompare op, const vc_string& left) const override;

    // to_int and to_long raise "truncating double" instead of truncating; only to_double returns
    // the value.
    int to_int() const override;
    long to_long() const override;
    double to_double() const override { return d_; }
    const char* to_text() const override;

    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override { printon(out); }
    uint32_t hash() const override;
    vc copy() const override { return vc(d_); }

private:
    double d_;
};

// Bytes (NULs allowed) kept with a trailing NUL, so to_text can hand them out as C text.
class vc_string : public vc_atomic {
public:
    // Copies the bytes, embedded NULs included, into bytes_.
    explicit vc_string(std::string_view bytes) : bytes_(bytes) {}
    std::string_view bytes() const { return bytes_; }

    int type() const override { return VC_STRING; }
    std::string peek_text() const override { return bytes_; }
    int len() const override { return static_cast<int>(bytes_.size()); }

    bool compare(VcCompare op, const vc_default& r) const override {
        return r.compare_string(op, *this);
    }
    vc arith(VcArith op, const vc_default& r) const override { return r.arith_string(op, *this); }
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    bool compare_int(VcCompare op, int left) const override;
    bool compare_double(VcCompare op, double left) const override;
    bool compare_string(VcCompare op, const vc_string& left) const override;

    int to_int() const override;
    // Goes through to_int, so the result is clamped to the int range even where long is wider.
    long to_long() const override { return to_int(); }
    double to_double() const override;
    // The pointer lives as long as this object, and a reader treating it as C text stops at the
    // first embedded NUL.
    const char* to_text() const override { return bytes_.c_str(); }

    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override;
    uint32_t hash() const override;
    vc copy() const override { return vc(std::string_view(bytes_)); }

private:
    std::string bytes_;
    // Lazy cache for hash(); the fields are mutable so the const hash() can fill them on its first
    // call.
    mutable bool hashed_ = false;
    mutable uint32_t hash_ = 0;
};

// Nil: one uncounted instance for the whole process, reached through nil().
class vc_nil_rep : public vc_atomic {
public:
    // Returns the single instance, created on the first call.
    static vc_nil_rep* nil();

    int type() const override { return VC_NIL; }
    bool is_nil() const override { return true; }
    std::string peek_text() const override { return {}; }

    bool compare(VcCompare op, const vc_default& r) const override;
    vc arith(VcArith op, const vc_default& r) const override;
    vc arith_int(VcArith op, int left) const override;
    vc arith_double(VcArith op, double left) const override;
    bool compare_int(VcCompare op, int left) const override;
    bool compare_double(VcCompare op, double left) const override;
    bool compare_string(VcCompare op, const vc_string& left) const override;

    // Nil converts to 0, 0.0 and "nil" and hashes to 0, so in VcBuckets it always falls in bucket
    // 0.
    int to_int() const override { return 0; }
    long to_long() const override { return 0; }
    double to_double() const override { return 0.0; }
    const char* to_text() const override { return "nil"; }

    void printon(std::string& out) const override { out += "nil"; }
    void stringrep(std::string& out) const override { out += "nil"; }
    uint32_t hash() const override { return 0; }
    vc copy() const override { return vc(); }

private:
    // Private, so nil() is the only way to get an instance; it passes false for counted.
    vc_nil_rep() : vc_atomic(false) {}
};

} // namespace kavox
