/*
 * Implements the KtMaps interface over a chained KtBagR of key-value pairs whose hashing and
 * equality look only at the key. Every lookup builds a probe pair from the key and a
 * default-constructed value, so the bag matches the stored pair whatever its value. add and
 * replace look the key up first, and get falls back to the default stored at construction.
 * Iteration is delegated to a KtBagIter over the bag.
 */
#pragma once

#include <memory>

#include "core/kt_bag.h"
#include "core/kt_maps.h"

namespace kavox {

// Chained map: a KtBagR of key-value pairs (fixed bucket count, 31 when 0) and a default
// value answered for missing keys. It never fills up.
template <class K, class V, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtMapR : public KtMaps<K, V> {
    // Hashing and comparing only the key is what lets a probe pair with a throwaway value find the
    // stored pair.
    struct PairHash {
        uint32_t operator()(const KtAssocImp<K, V>& a) const { return Hash()(a.key); }
    };
    struct PairEq {
        bool operator()(const KtAssocImp<K, V>& a, const KtAssocImp<K, V>& b) const {
            return Eq()(a.key, b.key);
        }
    };

public:
    using Pair = KtAssocImp<K, V>;
    using Bag = KtBagR<Pair, PairHash, PairEq>;

    explicit KtMapR(int buckets = 31, const V& default_value = V())
        : bag_(buckets), default_(default_value) {}

    int num_elems() const override { return bag_.num_elems(); }
    int num_buckets() const { return bag_.num_buckets(); }
    bool contains(const K& key) const override { return bag_.contains(probe(key)); }
    bool find(const K& key, V& out) const override {
        const Pair* p = bag_.find_ref(probe(key));
        if (p)
            out = p->value;
        return p != nullptr;
    }
    V get(const K& key) const override {
        const Pair* p = bag_.find_ref(probe(key));
        // A missing key answers a copy of default_, which is fixed at construction.
        return p ? p->value : default_;
    }
    bool add(const K& key, const V& value) override {
        // Checking first leaves an existing pair and its value untouched, and the caller sees
        // false.
        if (contains(key))
            return false;
        bag_.add(Pair{key, value});
        return true;
    }
    void replace(const K& key, const V& value) override {
        // A single lookup serves both cases: a found pair's value is overwritten in place, keeping
        // its key object, and otherwise a new pair is added.
        if (Pair* p = bag_.find_ref(probe(key)))
            p->value = value;
        else
            bag_.add(Pair{key, value});
    }
    bool del(const K& key) override { return bag_.del(probe(key)); }
    std::unique_ptr<KtMapIter<K, V>> new_iter() const override {
        return std::make_unique<KtBagIter<Pair, PairHash, PairEq>>(bag_);
    }

private:
    // Every lookup default-constructs a V and copies the key, so V must be default-constructible,
    // and lookups pay for both copies.
    static Pair probe(const K& key) { return Pair{key, V{}}; }

    Bag bag_;
    V default_;
};

} // namespace kavox
