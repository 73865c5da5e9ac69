#pragma once

#include <memory>
#include <utility>

#include "core/fatal.h"

namespace kavox {

[[noreturn]] inline void kt_iter_get_at_end() {
    fatal_error("iter get at end");
}

// Iterator over a container, operations in the system's order. forward() answers whether
// the iterator was already at the end; get() at the end ends the process.
template <class T> class KtIter {
public:
    virtual ~KtIter() = default;
    virtual void init() = 0;         // to the first element
    virtual void rewind() = 0;       // to the first element
    virtual void fast_forward() = 0; // to the last element
    virtual bool forward() = 0;
    virtual void backward() = 0; // from the first element it goes past the start (at end)
    virtual bool eol() const = 0;
    virtual const T& get() const = 0;
};

// Range-for over any KtIter: `for (const auto& e : kt_range(iter))`. Starts by rewinding.
template <class It> class KtRange {
public:
    struct End {};
    struct Pos {
        It* it;
        decltype(auto) operator*() const { return it->get(); }
        Pos& operator++() {
            it->forward();
            return *this;
        }
        bool operator!=(End) const { return !it->eol(); }
    };

    explicit KtRange(It& it) : it_(&it) {}
    explicit KtRange(std::unique_ptr<It> owned) : owned_(std::move(owned)), it_(owned_.get()) {}
    Pos begin() {
        it_->rewind();
        return Pos{it_};
    }
    End end() { return {}; }

private:
    std::unique_ptr<It> owned_;
    It* it_;
};

template <class It> KtRange<It> kt_range(It& it) {
    return KtRange<It>(it);
}
template <class It> KtRange<It> kt_range(std::unique_ptr<It> it) {
    return KtRange<It>(std::move(it));
}

} // namespace kavox
