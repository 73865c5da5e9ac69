#pragma once

#include <memory>

#include "core/kt_hash.h"
#include "core/kt_iter.h"

namespace kavox {

// A key-value pair; its hash and equality are those of the key.
template <class K, class V> struct KtAssocImp {
    K key{};
    V value{};
};

template <class K, class V> struct KtHash<KtAssocImp<K, V>> {
    uint32_t operator()(const KtAssocImp<K, V>& a) const { return KtHash<K>()(a.key); }
};
template <class K, class V> struct KtEqual<KtAssocImp<K, V>> {
    bool operator()(const KtAssocImp<K, V>& a, const KtAssocImp<K, V>& b) const {
        return KtEqual<K>()(a.key, b.key);
    }
};

template <class K, class V> using KtMapIter = KtIter<KtAssocImp<K, V>>;

// The interface of every map. Iterators yield pairs in the implementation's own order and
// are invalidated by changes to the map.
template <class K, class V> class KtMaps {
public:
    virtual ~KtMaps() = default;
    virtual int num_elems() const = 0;
    virtual bool contains(const K& key) const = 0;
    virtual bool find(const K& key, V& out) const = 0;
    // When the key is present nothing changes (answers false).
    virtual bool add(const K& key, const V& value) = 0;
    // Inserts or overwrites.
    virtual void replace(const K& key, const V& value) = 0;
    // The value, or the map's default value.
    virtual V get(const K& key) const = 0;
    virtual bool del(const K& key) = 0;
    virtual std::unique_ptr<KtMapIter<K, V>> new_iter() const = 0;
    const KtAssocImp<K, V>& get_pair(const KtMapIter<K, V>& it) const { return it.get(); }
    // Only implementations that can fill up answer true.
    virtual bool is_full() const { return false; }

    // Range-for over the pairs: `for (const auto& [k, v] : map.pairs())`.
    KtRange<KtMapIter<K, V>> pairs() const { return kt_range(new_iter()); }
};

} // namespace kavox
