#pragma once

#include "core/kt_hash.h"
#include "core/kt_iter.h"
#include "core/kt_list.h"
#include "core/kt_vec.h"

namespace kavox {

template <class T> using TableList = KtListA<T>;

// Hash bag: a fixed number of buckets (31 when 0 is given), never rehashed. An element goes
// to bucket hash mod bucket count, at the end of that bucket's list.
template <class T, class Hash = KtHash<T>, class Eq = KtEqual<T>> class KtBagBase {
public:
    explicit KtBagBase(int buckets = 31)
        : nbuckets_(buckets > 0 ? buckets : 31), buckets_(nbuckets_, true) {}

    void add(const T& e) {
        bucket(e).append(e);
        ++count_;
    }
    bool contains(const T& e) const { return bucket(e).exists(e, Eq()); }
    // Removes the first equal element of its bucket.
    bool del(const T& e) {
        if (!bucket(e).del(e, Eq()))
            return false;
        --count_;
        return true;
    }
    // The stored element equal to e (changeable in place where equality allows), or null.
    T* find_ref(const T& e) { return bucket(e).find_ref(e, Eq()); }
    const T* find_ref(const T& e) const { return bucket(e).find_ref(e, Eq()); }
    void clear() {
        for (auto& b : buckets_)
            b.clear();
        count_ = 0;
    }

    int num_elems() const { return count_; }
    int num_buckets() const { return nbuckets_; }
    const TableList<T>& bucket_at(int i) const { return buckets_[i]; }

private:
    int index_of(const T& e) const { return static_cast<int>(Hash()(e) % unsigned(nbuckets_)); }
    TableList<T>& bucket(const T& e) { return buckets_[index_of(e)]; }
    const TableList<T>& bucket(const T& e) const { return buckets_[index_of(e)]; }

    int nbuckets_;
    KtVec<TableList<T>> buckets_;
    int count_ = 0;
};

template <class T, class Hash = KtHash<T>, class Eq = KtEqual<T>>
class KtBag : public KtBagBase<T, Hash, Eq> {
public:
    using KtBagBase<T, Hash, Eq>::KtBagBase;
};

template <class T, class Hash = KtHash<T>, class Eq = KtEqual<T>>
class KtBagR : public KtBagBase<T, Hash, Eq> {
public:
    using KtBagBase<T, Hash, Eq>::KtBagBase;
};

// Walks the buckets in index order and each bucket's list in insertion order.
template <class T, class Hash = KtHash<T>, class Eq = KtEqual<T>>
class KtBagIter final : public KtIter<T> {
public:
    explicit KtBagIter(const KtBagBase<T, Hash, Eq>& bag) : bag_(&bag), it_(bag.bucket_at(0)) {
        init();
    }
    void init() override { enter(next_nonempty(0), false); }
    void rewind() override { init(); }
    void fast_forward() override { enter(prev_nonempty(bag_->num_buckets() - 1), true); }
    bool forward() override {
        if (eol())
            return true;
        it_.forward();
        if (it_.eol())
            enter(next_nonempty(b_ + 1), false);
        return false;
    }
    void backward() override {
        if (eol())
            return;
        it_.backward();
        if (it_.eol())
            enter(prev_nonempty(b_ - 1), true);
    }
    bool eol() const override { return b_ < 0; }
    const T& get() const override {
        if (eol())
            kt_iter_get_at_end();
        return it_.get();
    }

private:
    int next_nonempty(int b) const {
        for (; b < bag_->num_buckets(); ++b)
            if (!bag_->bucket_at(b).is_empty())
                return b;
        return -1;
    }
    int prev_nonempty(int b) const {
        for (; b >= 0; --b)
            if (!bag_->bucket_at(b).is_empty())
                return b;
        return -1;
    }
    // Moves to bucket b (-1: at end), at its first or last element.
    void enter(int b, bool at_last) {
        b_ = b;
        if (b < 0)
            return;
        it_ = KtListIter<T>(bag_->bucket_at(b));
        if (at_last)
            it_.fast_forward();
    }

    const KtBagBase<T, Hash, Eq>* bag_;
    KtListIter<T> it_;
    int b_ = -1;
};

} // namespace kavox
