/*
 * Implements the map, bag, set and list containers. Map and bag keep their entries in VcBuckets,
 * found by hash and equality, while the list keeps a std::list searched front to back. An
 * operation a kind does not support raises vc_runtime_error, or fatal_error for map put. Copies
 * rebuild a container of the same kind one element at a time. for_each passes a map's key and
 * value, and nil as the second argument for the other kinds.
 */
#include "values/vc_containers.h"

#include <algorithm>

#include "core/fatal.h"
#include "values/diagnostics.h"

namespace kavox {

vc& vc_map::put(const vc&) {
    fatal_error("unimp map op");
}
vc& vc_map::put(int) {
    fatal_error("unimp map op");
}

// Copies the stored value into out only when the key is present; otherwise out is left untouched.
bool vc_map::find(const vc& key, vc& out) const {
    const VcPair* pair = pairs_.find(key);
    if (!pair)
        return false;
    out = pair->value;
    return true;
}

// An existing key keeps its pair and only the value is replaced, so the count is unchanged. A new
// key is appended to its bucket's chain.
void vc_map::add_kv(const vc& key, const vc& value) {
    if (VcPair* pair = pairs_.find(key))
        pair->value = value;
    else
        pairs_.add(VcPair{key, value});
}

vc vc_map::remove_last() {
    vc_runtime_error("can't remove last from mapping");
}
vc vc_map::remove_first() {
    vc_runtime_error("can't remove first from mapping");
}
void vc_map::erase(int, int) {
    vc_runtime_error("can't use remove op on map");
}
void vc_map::insert(int, const vc&) {
    vc_runtime_error("can't insert into map");
}

void vc_map::for_each(const VcVisitor& f) const {
    pairs_.for_each([&f](const VcPair& pair) { f(pair.key, pair.value); });
}

vc vc_map::copy() const {
    // Uses the same bucket count, so each key lands at the same bucket index as in the source.
    vc result = vc::make_map(bucket_count());
    for_each([&result](const vc& key, const vc& value) { result.add_kv(key, value); });
    return result;
}

void vc_map::printon(std::string& out) const {
    if (printed_before(out))
        return;
    out += "map(\n";
    // Each pair goes on its own line as vector(key value); key 1 with value 2 gives "vector(1
    // 2)\n".
    for_each([&out](const vc& key, const vc& value) {
        out += "vector(";
        key.rep()->printon(out);
        out += ' ';
        value.rep()->printon(out);
        out += ")\n";
    });
    out += ")\n";
}

void vc_map::stringrep(std::string& out) const {
    if (printed_before(out))
        return;
    out += "map(";
    // Unlike printon, no newlines are written and a space comes before the closing bracket: key 1,
    // value 2 gives "vector(1 2 )".
    for_each([&out](const vc& key, const vc& value) {
        out += "vector(";
        key.rep()->stringrep(out);
        out += ' ';
        value.rep()->stringrep(out);
        out += " )";
    });
    out += ')';
}

vc& vc_bag::put(const vc&) {
    vc_runtime_error("can't index a bag");
}
vc& vc_bag::put(int) {
    vc_runtime_error("can't index a bag");
}
vc vc_bag::get(const vc&) const {
    vc_runtime_error("can't index a bag");
}
vc vc_bag::get(int) const {
    vc_runtime_error("can't index a bag");
}

// Hands back the stored element equal to elem, which can be a different object from elem.
bool vc_bag::find(const vc& elem, vc& out) const {
    const vc* stored = elems_.find(elem);
    if (!stored)
        return false;
    out = *stored;
    return true;
}

void vc_bag::insert(int, const vc&) {
    vc_runtime_error("can't insert into bag");
}

void vc_bag::for_each(const VcVisitor& f) const {
    elems_.for_each([&f](const vc& elem) { f(elem, vc()); });
}

vc vc_bag::copy() const {
    // make_empty is virtual, so copying a set yields a set with the same bucket count.
    vc result = make_empty();
    for_each([&result](const vc& elem, const vc&) { result.add(elem); });
    return result;
}

void vc_bag::remove_error() const {
    vc_runtime_error(remove_error_text());
}

vc& vc_list_set::put(const vc&) {
    vc_runtime_error("can't index a list");
}
vc& vc_list_set::put(int) {
    vc_runtime_error("can't index a list");
}
vc vc_list_set::get(const vc&) const {
    vc_runtime_error("can't index a list");
}
vc vc_list_set::get(int) const {
    vc_runtime_error("can't index a list");
}

// Linear search using vc's ==, front to back.
bool vc_list_set::contains(const vc& elem) const {
    return std::find(elems_.begin(), elems_.end(), elem) != elems_.end();
}

bool vc_list_set::find(const vc& elem, vc& out) const {
    auto it = std::find(elems_.begin(), elems_.end(), elem);
    if (it == elems_.end())
        return false;
    out = *it;
    return true;
}

// Removes only the first equal element; an absent element is ignored.
void vc_list_set::del(const vc& elem) {
    auto it = std::find(elems_.begin(), elems_.end(), elem);
    if (it != elems_.end())
        elems_.erase(it);
}

// Taking from an empty list answers nil.
vc vc_list_set::remove_last() {
    if (elems_.empty())
        return vc();
    vc last = elems_.back();
    elems_.pop_back();
    return last;
}

vc vc_list_set::remove_first() {
    if (elems_.empty())
        return vc();
    vc first = elems_.front();
    elems_.pop_front();
    return first;
}

void vc_list_set::erase(int, int) {
    vc_runtime_error("can't remove from list");
}
void vc_list_set::insert(int, const vc&) {
    vc_runtime_error("can't insert into list");
}

void vc_list_set::for_each(const VcVisitor& f) const {
    for (const vc& elem : elems_)
        f(elem, vc());
}

vc vc_list_set::copy() const {
    // Appending in iteration order keeps the front-to-back order of the source.
    vc result = vc::make_list();
    for (const vc& elem : elems_)
        result.append(elem);
    return result;
}

} // namespace kavox
