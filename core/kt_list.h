/*
 * Provides a doubly linked list whose nodes hang off an embedded sentinel link, an iterator over
 * it, and a stack built on it. The list owns its nodes and deletes them on removal, on clear and
 * on destruction. Copies duplicate every element, and moves splice the nodes across.
 */
#pragma once

#include <utility>

#include "core/kt_hash.h"
#include "core/kt_iter.h"

namespace kavox {

template <class T> class KtListIter;

// Circular doubly linked list with a sentinel. The reading operations answer the default
// element given at construction when the list is empty.
template <class T> class KtListA {
    struct Link {
        Link* next;
        Link* prev;
    };
    // Node derives from Link so the sentinel, which holds no element, can sit in the same ring.
    // elem casts a Link back to Node and must never be given the sentinel.
    struct Node : Link {
        explicit Node(const T& e) : Link{nullptr, nullptr}, elem(e) {}
        T elem;
    };

public:
    explicit KtListA(const T& default_elem = T()) : default_(default_elem) { reset_links(); }
    KtListA(const KtListA& o) : default_(o.default_) {
        reset_links();
        for (const Link* l = o.sentinel_.next; l != &o.sentinel_; l = l->next)
            append(static_cast<const Node*>(l)->elem);
    }
    KtListA(KtListA&& o) : default_(o.default_) { // the moved-from list keeps its default
        // The nodes are relinked to this object's own sentinel because the first and last nodes
        // point at the sentinel's address.
        reset_links();
        take_nodes(o);
    }
    KtListA& operator=(const KtListA& o) {
        if (this != &o) {
            // Copying first leaves this list untouched if an element copy throws; the move then
            // frees the old nodes.
            KtListA copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    KtListA& operator=(KtListA&& o) {
        if (this != &o) {
            clear();
            default_ = o.default_;
            take_nodes(o);
        }
        return *this;
    }
    ~KtListA() { clear(); }

    int num_elems() const { return count_; }
    bool is_empty() const { return count_ == 0; }
    const T& default_elem() const { return default_; }

    void append(const T& e) { link_before(&sentinel_, new Node(e)); }
    void prepend(const T& e) { link_before(sentinel_.next, new Node(e)); }

    // On an empty list these return a reference to the stored default, and the removals return a
    // copy of it without changing the list.
    const T& get_first() const { return is_empty() ? default_ : elem(sentinel_.next); }
    const T& get_last() const { return is_empty() ? default_ : elem(sentinel_.prev); }
    T remove_first() { return is_empty() ? default_ : unlink(sentinel_.next); }
    T remove_last() { return is_empty() ? default_ : unlink(sentinel_.prev); }

    template <class Eq = KtEqual<T>> bool exists(const T& e, Eq eq = Eq()) const {
        return find_link(e, eq) != nullptr;
    }
    // Removes the first equal element.
    template <class Eq = KtEqual<T>> bool del(const T& e, Eq eq = Eq()) {
        const Link* l = find_link(e, eq);
        if (!l)
            return false;
        unlink(const_cast<Link*>(l));
        return true;
    }
    // The stored element equal to e, for changing it in place; null when absent.
    template <class Eq = KtEqual<T>> T* find_ref(const T& e, Eq eq = Eq()) {
        const Link* l = find_link(e, eq);
        return l ? &static_cast<Node*>(const_cast<Link*>(l))->elem : nullptr;
    }
    template <class Eq = KtEqual<T>> const T* find_ref(const T& e, Eq eq = Eq()) const {
        const Link* l = find_link(e, eq);
        return l ? &elem(l) : nullptr;
    }

    void clear() {
        while (!is_empty())
            unlink(sentinel_.next);
    }

private:
    friend class KtListIter<T>;

    static const T& elem(const Link* l) { return static_cast<const Node*>(l)->elem; }

    template <class Eq> const Link* find_link(const T& e, Eq eq) const {
        for (const Link* l = sentinel_.next; l != &sentinel_; l = l->next)
            if (eq(elem(l), e))
                return l;
        return nullptr;
    }

    void reset_links() {
        sentinel_.next = &sentinel_;
        sentinel_.prev = &sentinel_;
        count_ = 0;
    }
    // Links n just before at. Passing the sentinel appends, and passing the first node prepends.
    void link_before(Link* at, Node* n) {
        n->next = at;
        n->prev = at->prev;
        at->prev->next = n;
        at->prev = n;
        ++count_;
    }
    T unlink(Link* l) {
        l->prev->next = l->next;
        l->next->prev = l->prev;
        --count_;
        Node* n = static_cast<Node*>(l);
        // The element is moved out before its node is deleted, so the caller receives it by value.
        T e = std::move(n->elem);
        delete n;
        return e;
    }
    // Moves o's nodes under this (empty) list's sentinel.
    void take_nodes(KtListA& o) {
        // With o empty, this list stays self-linked. Both callers make this list empty beforehand.
        if (o.is_empty())
            return;
        sentinel_.next = o.sentinel_.next;
        sentinel_.prev = o.sentinel_.prev;
        sentinel_.next->prev = &sentinel_;
        sentinel_.prev->next = &sentinel_;
        count_ = o.count_;
        o.reset_links();
    }

    Link sentinel_;
    int count_ = 0;
    T default_;
};

// Follows the links from the sentinel; the sentinel is the "at end" position.
template <class T> class KtListIter final : public KtIter<T> {
    using Link = typename KtListA<T>::Link;

public:
    // Starts at the first node, or at the sentinel (at end) when the list is empty. fast_forward
    // on an empty list also lands on the sentinel.
    explicit KtListIter(const KtListA<T>& list) : list_(&list), cur_(list.sentinel_.next) {}
    void init() override { rewind(); }
    void rewind() override { cur_ = list_->sentinel_.next; }
    void fast_forward() override { cur_ = list_->sentinel_.prev; }
    bool forward() override {
        if (eol())
            return true;
        cur_ = cur_->next;
        return false;
    }
    // Stepping back from the first node reaches the sentinel, so backward never wraps round to the
    // last element.
    void backward() override {
        if (!eol())
            cur_ = cur_->prev;
    }
    // The iterator keeps a node pointer. The list must outlive it, and its current element must
    // stay in the list while it is used.
    bool eol() const override { return cur_ == &list_->sentinel_; }
    const T& get() const override {
        if (eol())
            kt_iter_get_at_end();
        return KtListA<T>::elem(cur_);
    }

private:
    const KtListA<T>* list_;
    const Link* cur_;
};

// A KtListA used as a stack: push at the front, top answers the front element (the
// default when empty), pop removes it.
template <class T> class KtStackA {
public:
    explicit KtStackA(const T& default_elem = T()) : list_(default_elem) {}
    // Pushing at the front makes top and pop act on the most recent push. pop on an empty stack
    // returns the default.
    void push(const T& e) { list_.prepend(e); }
    const T& top() const { return list_.get_first(); }
    T pop() { return list_.remove_first(); }
    int num_elems() const { return list_.num_elems(); }
    bool is_empty() const { return list_.is_empty(); }
    void clear() { list_.clear(); }
    const KtListA<T>& list() const { return list_; }

private:
    KtListA<T> list_;
};

} // namespace kavox
