#pragma once

#include <cstdint>

#include "core/kt_vec.h"

namespace kavox {

// Checked object reference: address, kind tag and serial number. Identity is the serial
// alone; the address is kept at full width and never compared.
class ValidPtr {
public:
    static constexpr uintptr_t kUnsetAddress = 0xaaaaaaaa;
    static constexpr int32_t kUnsetKind = 0x55a55aaa;
    static constexpr uint32_t kUnsetSerial = 0x55555555;
    static constexpr uintptr_t kNullAddress = 0xaa55aa55; // null object and free entry
    static constexpr uint32_t kNullSerial = 0x55aa55aa;
    static constexpr int32_t kFreeKind = -1;

    ValidPtr() = default; // the unset pattern
    // A reference to a new object, with the next serial of the process-wide registry.
    ValidPtr(const void* object, int32_t kind);
    ValidPtr(uintptr_t address, int32_t kind, uint32_t serial)
        : address_(address), kind_(kind), serial_(serial) {}

    // Stands for an object whose creation failed.
    static ValidPtr null_object(int32_t kind) { return {kNullAddress, kind, kNullSerial}; }
    static ValidPtr free_entry() { return {kNullAddress, kFreeKind, kNullSerial}; }

    uintptr_t address() const { return address_; }
    void* pointer() const { return reinterpret_cast<void*>(address_); }
    int32_t kind() const { return kind_; }
    uint32_t serial() const { return serial_; }
    // Unset, null-object and free patterns never refer to a live object.
    bool is_special() const { return serial_ == kUnsetSerial || serial_ == kNullSerial; }

    // Live in the process-wide registry.
    bool is_valid() const;
    // The object, or fatal "bad ptr" when it is no longer live.
    void* checked() const;
    template <class T> T* checked_as() const { return static_cast<T*>(checked()); }

    bool operator==(const ValidPtr& o) const { return serial_ == o.serial_; }
    bool operator!=(const ValidPtr& o) const { return serial_ != o.serial_; }

private:
    uintptr_t address_ = kUnsetAddress;
    int32_t kind_ = kUnsetKind;
    uint32_t serial_ = kUnsetSerial;
};

// The registry of live objects: a KtVec<ValidPtr> (empty, chunk 4, auto-expand) and the
// serial counter. Unregistering leaves a free entry that the next registration reuses.
class ValidPtrRegistry {
public:
    ValidPtrRegistry() : entries_(0, false, true, 4) {}

    // 1 for the first object, then the next integer (skipping the special patterns).
    uint32_t next_serial();
    ValidPtr make(const void* object, int32_t kind) {
        return {reinterpret_cast<uintptr_t>(object), kind, next_serial()};
    }

    void register_ptr(const ValidPtr& v);
    bool is_live(const ValidPtr& v) const;
    void unregister(const ValidPtr& v);
    // Kind of the first entry with this address, or -1.
    int32_t kind_of(const void* object) const;

    const KtVec<ValidPtr>& entries() const { return entries_; }
    // Forgets every entry and restarts the serials at 1 (tests).
    void reset();

private:
    int index_of(const ValidPtr& v) const;

    KtVec<ValidPtr> entries_;
    uint32_t next_serial_ = 1;
};

ValidPtrRegistry& valid_ptr_registry();

// Embedded in an object that wants to be referred to: registers on creation, unregisters on
// destruction.
class ValidPtrRegistration {
public:
    ValidPtrRegistration(const void* object, int32_t kind) : self_(object, kind) {
        valid_ptr_registry().register_ptr(self_);
    }
    ~ValidPtrRegistration() { valid_ptr_registry().unregister(self_); }
    ValidPtrRegistration(const ValidPtrRegistration&) = delete;
    ValidPtrRegistration& operator=(const ValidPtrRegistration&) = delete;

    const ValidPtr& vp() const { return self_; }

private:
    ValidPtr self_;
};

} // namespace kavox
