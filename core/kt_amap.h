#pragma once

#include <memory>

#include "core/fatal.h"
#include "core/kt_mapr.h"
#include "core/kt_qmap.h"

namespace kavox {

// Adaptive map: starts at level 2 on a 32-slot inline table and, when that is full before
// an add or replace, moves every pair to a chained map of 203 buckets.
template <class K, class V, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtAMap : public KtMaps<K, V> {
public:
    using Imp = KtMaps<K, V>;
    enum Kind { kInline = 0, kHeap = 1, kChained = 2 };
    static constexpr int kChainedBuckets = 203;

    explicit KtAMap(const V& default_value = V())
        : default_(default_value), imp_(make_imp(kInline, 32, default_value)) {}
    KtAMap(const KtAMap&) = delete;
    KtAMap& operator=(const KtAMap&) = delete;

    int num_elems() const override { return imp_->num_elems(); }
    bool contains(const K& key) const override { return imp_->contains(key); }
    bool find(const K& key, V& out) const override { return imp_->find(key, out); }
    V get(const K& key) const override { return imp_->get(key); }
    bool add(const K& key, const V& value) override {
        grow_if_full();
        return imp_->add(key, value);
    }
    void replace(const K& key, const V& value) override {
        grow_if_full();
        imp_->replace(key, value);
    }
    bool del(const K& key) override { return imp_->del(key); }
    std::unique_ptr<KtMapIter<K, V>> new_iter() const override { return imp_->new_iter(); }
    bool is_full() const override { return false; }

    int level() const { return level_; }
    int imp_kind() const { return kind_; }

    // An implementation of the given kind; size is the slot count of the open-addressing
    // kinds (8, 16 or 32) and ignored by the chained kind.
    static std::unique_ptr<Imp> make_imp(int kind, int size, const V& default_value) {
        switch (kind) {
        case kInline:
            if (size > 32)
                fatal_error("size too big for lazyC map");
            if (size <= 8)
                return std::make_unique<KtQMapLazyC<K, V, 8, Hash, Eq>>(default_value);
            if (size <= 16)
                return std::make_unique<KtQMapLazyC<K, V, 16, Hash, Eq>>(default_value);
            return std::make_unique<KtQMapLazyC<K, V, 32, Hash, Eq>>(default_value);
        case kHeap:
            return std::make_unique<KtQMapLazyV<K, V, Hash, Eq>>(size, default_value);
        case kChained:
            return std::make_unique<KtMapR<K, V, Hash, Eq>>(kChainedBuckets, default_value);
        default:
            fatal_error("bad type in amap2");
        }
    }

private:
    void grow_if_full() {
        if (!imp_->is_full())
            return;
        ++level_;
        // Levels below 3 keep an inline table sized to the count rounded up to a power of
        // two; from the start level only the chained map is ever reached.
        int kind = level_ < 3 ? kInline : kChained;
        int size = 1;
        while (size < imp_->num_elems())
            size *= 2;
        std::unique_ptr<Imp> next = make_imp(kind, size, default_);
        for (const auto& [key, value] : imp_->pairs())
            next->add(key, value);
        imp_ = std::move(next);
        kind_ = kind;
    }

    int level_ = 2;
    int kind_ = kInline;
    V default_;
    std::unique_ptr<Imp> imp_;
};

} // namespace kavox
