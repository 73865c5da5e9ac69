/*
 * Declares the concrete containers. A map of key/value pairs and a bag of values both sit in
 * VcBuckets, whose bucket count is fixed at construction. A set is a bag whose add skips elements
 * already present, and a list is kept front to back in a std::list. Each kind overrides the shared
 * container interface and either carries out an operation or reports an error for it.
 */
#pragma once

#include <list>

#include "values/vc_buckets.h"
#include "values/vc_composite.h"

namespace kavox {

// Key-value pairs; a missing key reads as nil.
class vc_map : public vc_decomposable {
public:
    // A bucket count of zero or less falls back to the VcBuckets default of 31.
    explicit vc_map(int buckets) : pairs_(buckets) {}
    int bucket_count() const { return pairs_.bucket_count(); }

    int type() const override { return VC_MAP; }
    int is_empty() const override { return pairs_.size() == 0; }
    int num_elems() const override { return pairs_.size(); }
    vc& put(const vc& index) override;
    vc& put(int index) override;
    // Searches only the key's bucket, comparing keys with ==.
    bool contains(const vc& key) const override { return pairs_.find(key) != nullptr; }
    bool find(const vc& key, vc& out) const override;
    // add, append and prepend all store the key with a nil value, or reset an existing key's value
    // to nil, because the bucket decides position.
    void add(const vc& key) override { add_kv(key, vc()); }
    void add_kv(const vc& key, const vc& value) override;
    // For a builder that already knows no equal key is in the map.
    void add_unsearched(const vc& key, const vc& value) { pairs_.add(VcPair{key, value}); }
    // Removes the first pair with an equal key. Pairs added with add_unsearched under an existing
    // key stay alongside it, and find returns the older one.
    void del(const vc& key) override { pairs_.remove(key); }
    void append(const vc& key) override { add_kv(key, vc()); }
    vc remove_last() override;
    void prepend(const vc& key) override { add_kv(key, vc()); }
    vc remove_first() override;
    void erase(int start, int count) override;
    void insert(int index, const vc& elem) override;
    void for_each(const VcVisitor& f) const override;
    vc copy() const override;

    // "map(\n", per pair "vector(key value)\n", then ")\n".
    void printon(std::string& out) const override;
    // "map(", per pair the stringrep of the vector (key, value), then ")".
    void stringrep(std::string& out) const override;

private:
    VcBuckets<VcPair> pairs_;
};

// Unordered elements, duplicates kept.
class vc_bag : public vc_decomposable {
public:
    explicit vc_bag(int buckets) : elems_(buckets) {}
    int bucket_count() const { return elems_.bucket_count(); }

    int type() const override { return VC_BAG; }
    int is_empty() const override { return elems_.size() == 0; }
    int num_elems() const override { return elems_.size(); }
    vc& put(const vc& index) override;
    vc& put(int index) override;
    vc get(const vc& index) const override;
    vc get(int index) const override;
    bool contains(const vc& elem) const override { return elems_.find(elem) != nullptr; }
    bool find(const vc& elem, vc& out) const override;
    // Always appends, so equal elements pile up; del removes one copy per call.
    void add(const vc& elem) override { elems_.add(elem); }
    // For a builder that already knows no equal element is in a set.
    void add_unsearched(const vc& elem) { elems_.add(elem); }
    void del(const vc& elem) override { elems_.remove(elem); }
    void append(const vc& elem) override { add(elem); }
    // Bags have no positions, so remove_first, remove_last and erase all raise through
    // remove_error, whose text vc_set overrides.
    vc remove_last() override { remove_error(); }
    void prepend(const vc& elem) override { add(elem); }
    vc remove_first() override { remove_error(); }
    void erase(int, int) override { remove_error(); }
    void insert(int index, const vc& elem) override;
    void for_each(const VcVisitor& f) const override;
    vc copy() const override;

protected:
    [[noreturn]] void remove_error() const;
    virtual const char* remove_error_text() const { return "can't remove from bag"; }
    // An empty container of the same kind and bucket count.
    virtual vc make_empty() const { return vc::make_bag(bucket_count()); }

private:
    VcBuckets<vc> elems_;
};

// A bag that keeps one of equal elements.
class vc_set : public vc_bag {
public:
    explicit vc_set(int buckets) : vc_bag(buckets) {}

    int type() const override { return VC_SET; }
    // Checks contains first, so adding an equal element twice keeps one copy; the inherited
    // add_unsearched skips this check.
    void add(const vc& elem) override {
        if (!contains(elem))
            vc_bag::add(elem);
    }

protected:
    const char* remove_error_text() const override { return "can't remove from set"; }
    vc make_empty() const override { return vc::make_set(bucket_count()); }
};

// Doubly linked list of values, front to back.
class vc_list_set : public vc_decomposable {
public:
    // Default constructed only; unlike map and bag there is no bucket count.
    int type() const override { return VC_LIST; }
    int is_empty() const override { return elems_.empty(); }
    int num_elems() const override { return static_cast<int>(elems_.size()); }
    vc& put(const vc& index) override;
    vc& put(int index) override;
    vc get(const vc& index) const override;
    vc get(int index) const override;
    bool contains(const vc& elem) const override;
    bool find(const vc& elem, vc& out) const override;
    // add and append both push at the back; prepend pushes at the front.
    void add(const vc& elem) override { elems_.push_back(elem); }
    void del(const vc& elem) override;
    void append(const vc& elem) override { elems_.push_back(elem); }
    vc remove_last() override;
    void prepend(const vc& elem) override { elems_.push_front(elem); }
    vc remove_first() override;
    void erase(int start, int count) override;
    void insert(int index, const vc& elem) override;
    void for_each(const VcVisitor& f) const override;
    vc copy() const override;

private:
    std::list<vc> elems_;
};

} // namespace kavox
