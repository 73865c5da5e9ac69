/*
 * Tracks handles in a registry local to valid_ptr_registry(). A handle is live from register_ptr
 * until unregister, and checked() ends the process on one that is not. Entries sit in a vector
 * where freed slots hold a marker entry, and these slots are reused before the vector grows. Every
 * lookup is a linear scan.
 */
#include "core/valid_ptr.h"

namespace kavox {

ValidPtr::ValidPtr(const void* object, int32_t kind)
    : ValidPtr(valid_ptr_registry().make(object, kind)) {}

bool ValidPtr::is_valid() const {
    return valid_ptr_registry().is_live(*this);
}

void* ValidPtr::checked() const {
    if (!is_valid())
        fatal_error("bad ptr");
    return pointer();
}

uint32_t ValidPtrRegistry::next_serial() {
    uint32_t s = next_serial_++;
    // Skips 0 and the two reserved serials, also after the counter wraps.
    while (s == 0 || s == ValidPtr::kUnsetSerial || s == ValidPtr::kNullSerial)
        s = next_serial_++;
    return s;
}

int ValidPtrRegistry::index_of(const ValidPtr& v) const {
    if (v.is_special())
        return -1;
    return entries_.find(v);
}

void ValidPtrRegistry::register_ptr(const ValidPtr& v) {
    if (v.is_special() || index_of(v) >= 0)
        return;
    int free_slot = entries_.find(ValidPtr::free_entry());
    if (free_slot >= 0)
        entries_[free_slot] = v;
    else
        entries_.append(v);
}

bool ValidPtrRegistry::is_live(const ValidPtr& v) const {
    return index_of(v) >= 0;
}

void ValidPtrRegistry::unregister(const ValidPtr& v) {
    int i = index_of(v);
    if (i >= 0)
        entries_[i] = ValidPtr::free_entry();
}

int32_t ValidPtrRegistry::kind_of(const void* object) const {
    auto address = reinterpret_cast<uintptr_t>(object);
    // Matches by address alone and answers the first matching entry's kind, or -1 when none
    // matches.
    for (const ValidPtr& e : entries_)
        if (!e.is_special() && e.address() == address)
            return e.kind();
    return -1;
}

void ValidPtrRegistry::reset() {
    entries_ = KtVec<ValidPtr>(0, false, true, 4);
    next_serial_ = 1;
}

ValidPtrRegistry& valid_ptr_registry() {
    static ValidPtrRegistry registry;
    return registry;
}

} // namespace kavox
