#pragma once

#include <algorithm>
#include <vector>

#include "values/vc.h"

namespace kavox {

struct VcPair {
    vc key;
    vc value;
};

inline const vc& vc_bucket_key(const vc& elem) {
    return elem;
}
inline const vc& vc_bucket_key(const VcPair& pair) {
    return pair.key;
}

// Fixed number of chained buckets; an entry lives in bucket hash(key) mod count, after the
// entries added to that bucket before it. Keys are compared only within their bucket.
template <class Entry> class VcBuckets {
public:
    static constexpr int kDefaultBuckets = 31;

    explicit VcBuckets(int buckets)
        : buckets_(static_cast<size_t>(buckets > 0 ? buckets : kDefaultBuckets)) {}

    int bucket_count() const { return static_cast<int>(buckets_.size()); }
    int size() const { return count_; }

    Entry* find(const vc& key) {
        auto& chain = bucket(key);
        auto it = std::find_if(chain.begin(), chain.end(),
                               [&key](const Entry& e) { return vc_bucket_key(e) == key; });
        return it == chain.end() ? nullptr : &*it;
    }
    const Entry* find(const vc& key) const { return const_cast<VcBuckets*>(this)->find(key); }

    void add(const Entry& e) {
        bucket(vc_bucket_key(e)).push_back(e);
        ++count_;
    }

    // Removes the first entry with this key; false when there is none.
    bool remove(const vc& key) {
        auto& chain = bucket(key);
        auto it = std::find_if(chain.begin(), chain.end(),
                               [&key](const Entry& e) { return vc_bucket_key(e) == key; });
        if (it == chain.end())
            return false;
        chain.erase(it);
        --count_;
        return true;
    }

    // Bucket by bucket in index order, insertion order within a bucket.
    template <class F> void for_each(F&& f) const {
        for (const auto& chain : buckets_)
            for (const auto& e : chain)
                f(e);
    }

private:
    std::vector<Entry>& bucket(const vc& key) {
        return buckets_[key.hash() % static_cast<uint32_t>(buckets_.size())];
    }

    std::vector<std::vector<Entry>> buckets_;
    int count_ = 0;
};

} // namespace kavox
