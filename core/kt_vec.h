#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/fatal.h"
#include "core/kt_iter.h"

namespace kavox {

// Growable array with checked access. Misuse is fatal; callers check sizes first.
// Capacity is a multiple of the chunk, above the size, and never shrinks; every slot
// outside [0, size) holds an initialised element.
template <class T> class KtVec {
public:
    using Initialiser = void (*)(T&);

    explicit KtVec(int n = 0, bool fixed = false, bool auto_expand = false, int chunk = 4,
                   Initialiser init = nullptr)
        : size_(n), fixed_(fixed), auto_expand_(auto_expand), chunk_(chunk > 0 ? chunk : 1),
          init_(init) {
        if (n < 0)
            fatal_error("setsize neg cnt");
        capacity_ = rounded_capacity(n);
        elems_ = std::make_unique<T[]>(static_cast<size_t>(capacity_));
        initialise(0, capacity_);
    }

    KtVec(const KtVec& o)
        : size_(o.size_), fixed_(o.fixed_), auto_expand_(o.auto_expand_), chunk_(o.chunk_),
          init_(o.init_) {
        capacity_ = rounded_capacity(size_);
        elems_ = std::make_unique<T[]>(static_cast<size_t>(capacity_));
        for (int i = 0; i < size_; ++i)
            elems_[i] = o.elems_[i];
        initialise(size_, capacity_);
    }

    KtVec& operator=(const KtVec& o) {
        if (this != &o) {
            KtVec copy(o);
            swap(copy);
        }
        return *this;
    }

    // A moved-from vector is empty with no storage; set_size gives it storage again.
    KtVec(KtVec&& o) noexcept { swap(o); }
    KtVec& operator=(KtVec&& o) noexcept {
        swap(o);
        return *this;
    }

    void swap(KtVec& o) noexcept {
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        std::swap(fixed_, o.fixed_);
        std::swap(auto_expand_, o.auto_expand_);
        std::swap(chunk_, o.chunk_);
        std::swap(init_, o.init_);
        std::swap(elems_, o.elems_);
    }

    int num_elems() const { return size_; }
    int capacity() const { return capacity_; }
    int chunk() const { return chunk_; }
    bool is_fixed() const { return fixed_; }
    bool auto_expands() const { return auto_expand_; }
    void set_auto_expand(bool on) { auto_expand_ = on; }

    // Reading access: never grows.
    const T& operator[](int i) const { return elems_[checked_read(i)]; }
    T& operator[](int i) { return elems_[checked_read(i)]; }

    // Writing access: grows an auto-expanding vector to i + 1.
    T& grow_at(int i) {
        if (i < 0)
            fatal_error("negative index2");
        if (i >= size_) {
            if (fixed_)
                fatal_error("idx too big2");
            if (!auto_expand_)
                fatal_error("idx too big3");
            set_size(i + 1);
        }
        return elems_[i];
    }

    void set_size(int n) {
        if (fixed_)
            fatal_error("set size on fixed");
        if (n < 0)
            fatal_error("setsize neg cnt");
        int new_capacity = capacity_;
        if (n > capacity_) {
            // Grow by half when that suffices, kept a multiple of the chunk (the written
            // examples: capacity 4 grown to 5 gives 8, 8 grown to 9 gives 12).
            int64_t half_more = int64_t{capacity_} + capacity_ / 2;
            new_capacity = n < half_more ? round_up(half_more) : rounded_capacity(n);
        }
        int old_size = size_;
        size_ = n;
        if (new_capacity != capacity_) {
            auto grown = std::make_unique<T[]>(static_cast<size_t>(new_capacity));
            for (int i = 0; i < std::min(n, old_size); ++i)
                grown[i] = std::move(elems_[i]);
            elems_ = std::move(grown);
            capacity_ = new_capacity;
            initialise(old_size, capacity_);
        } else if (n > old_size) {
            initialise(old_size, n);
        } else {
            // Shrinking: release what the dropped elements hold (values, strings) now.
            initialise(n, old_size);
        }
    }

    int append(const T& e) {
        T copy(e); // e may live in this vector, which set_size may move
        set_size(size_ + 1);
        elems_[size_ - 1] = std::move(copy);
        return size_;
    }

    void del(int start, int count) {
        if (count == 0)
            return;
        if (start < 0 || count < 0 || start >= size_ || count > size_ - start)
            fatal_error("bad del");
        for (int i = start; i + count < size_; ++i)
            elems_[i] = std::move(elems_[i + count]);
        initialise(size_ - count, size_);
        size_ -= count;
    }

    // Opens a gap of count initialised slots at start; the elements from start on move up.
    void spread(int start, int count) {
        if (start < 0 || (size_ > 0 && start >= size_) || count < 0)
            fatal_error("bad spread");
        int old_size = size_;
        set_size(size_ + count);
        for (int i = old_size - 1; i >= start; --i)
            elems_[i + count] = std::move(elems_[i]);
        // On an empty vector any start is accepted; the new slots are already initialised.
        initialise(std::min(start, size_), std::min(start + count, size_));
    }

    template <class Eq = std::equal_to<T>> int find(const T& e, Eq eq = Eq()) const {
        for (int i = 0; i < size_; ++i)
            if (eq(elems_[i], e))
                return i;
        return -1;
    }

    T* data() { return elems_.get(); }
    const T* data() const { return elems_.get(); }

    // Range-for over [0, size).
    T* begin() { return elems_.get(); }
    T* end() { return elems_.get() + size_; }
    const T* begin() const { return elems_.get(); }
    const T* end() const { return elems_.get() + size_; }

private:
    // n + chunk - (n mod chunk): the next multiple of the chunk strictly above n.
    int rounded_capacity(int n) const { return clamp_int(int64_t{n} + chunk_ - n % chunk_); }
    // The smallest multiple of the chunk at or above n.
    int round_up(int64_t n) const { return clamp_int((n + chunk_ - 1) / chunk_ * chunk_); }
    static int clamp_int(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

    int checked_read(int i) const {
        if (i < 0)
            fatal_error("negative index");
        if (i >= size_)
            fatal_error("index too big");
        return i;
    }

    void initialise(int from, int to) {
        for (int i = from; i < to; ++i) {
            if (init_)
                init_(elems_[i]);
            else
                elems_[i] = T{};
        }
    }

    int size_ = 0;
    int capacity_ = 0;
    bool fixed_ = false;
    bool auto_expand_ = false;
    int chunk_ = 4;
    Initialiser init_ = nullptr;
    std::unique_ptr<T[]> elems_;
};

// Vector of pointers the caller owns; new slots are null. Destroying it frees the array only.
template <class T> using KtVecP = KtVec<T*>;

// Walks indexes 0 to size - 1.
template <class T> class KtVecIter final : public KtIter<T> {
public:
    explicit KtVecIter(const KtVec<T>& v) : vec_(&v) {}
    void init() override { i_ = 0; }
    void rewind() override { i_ = 0; }
    void fast_forward() override { i_ = vec_->num_elems() - 1; }
    bool forward() override {
        if (eol())
            return true;
        ++i_;
        return false;
    }
    void backward() override {
        if (!eol())
            --i_;
    }
    bool eol() const override { return i_ < 0 || i_ >= vec_->num_elems(); }
    const T& get() const override {
        if (eol())
            kt_iter_get_at_end();
        return (*vec_)[i_];
    }
    int index() const { return i_; }

private:
    const KtVec<T>* vec_;
    int i_ = 0;
};

} // namespace kavox
