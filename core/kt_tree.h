#pragma once

#include "core/kt_iter.h"
#include "core/kt_list.h"

namespace kavox {

template <class K, class T> class KtTreeIter;

// Binary search tree without rebalancing. The item type provides
// `int compare(const T&) const` (-1, 0, 1) and `sequence()`; later items carry larger
// sequence numbers, so equal items keep their insertion order.
template <class K, class T> class KtTree {
public:
    struct Node {
        Node* left;
        Node* right;
        Node* parent;
        K key;
        T item;
    };

    explicit KtTree(const K& key = K()) : key_(key) {}
    KtTree(const KtTree&) = delete;
    KtTree& operator=(const KtTree&) = delete;
    ~KtTree() { clear(); }

    int num_elems() const { return count_; }
    const Node* root() const { return root_; }

    // Answers false when the item (equal and with the same sequence number) is present.
    bool insert(const T& item) {
        Node* parent = nullptr;
        Node** link = &root_;
        while (Node* n = *link) {
            int c = n->item.compare(item);
            if (c == 0 && n->item.sequence() == item.sequence())
                return false;
            parent = n;
            link = (c > 0 && n->item.sequence() < item.sequence()) ? &n->left : &n->right;
        }
        *link = new Node{nullptr, nullptr, parent, key_, item};
        ++count_;
        return true;
    }

    // Frees every node, children first, without recursion (a sorted insert order makes a
    // tree as deep as it is large).
    void clear() {
        Node* n = root_;
        while (n) {
            if (n->left) {
                n = n->left;
            } else if (n->right) {
                n = n->right;
            } else {
                Node* parent = n->parent;
                if (parent)
                    (parent->left == n ? parent->left : parent->right) = nullptr;
                delete n;
                n = parent;
            }
        }
        root_ = nullptr;
        count_ = 0;
    }

private:
    Node* root_ = nullptr;
    int count_ = 0;
    K key_;
};

// In-order walk with an explicit stack holding the current node and the ancestors whose
// left subtree contains it; the current node is the top.
template <class K, class T> class KtTreeIter final : public KtIter<T> {
    using Node = typename KtTree<K, T>::Node;

public:
    explicit KtTreeIter(const KtTree<K, T>& tree) : tree_(&tree) { init(); }

    void init() override {
        stack_.clear();
        push_left_path(tree_->root());
    }
    void rewind() override { init(); }
    void fast_forward() override {
        const Node* n = tree_->root();
        while (n && n->right)
            n = n->right;
        rebuild_stack(n);
    }
    bool forward() override {
        if (eol())
            return true;
        const Node* n = stack_.pop();
        if (n->right)
            push_left_path(n->right);
        return false;
    }
    void backward() override {
        if (eol())
            return;
        const Node* n = stack_.top();
        if (n->left) {
            n = n->left;
            while (n->right)
                n = n->right;
        } else {
            while (n->parent && n->parent->left == n)
                n = n->parent;
            n = n->parent;
        }
        rebuild_stack(n);
    }
    bool eol() const override { return stack_.is_empty(); }
    const T& get() const override {
        if (eol())
            kt_iter_get_at_end();
        return stack_.top()->item;
    }

private:
    void push_left_path(const Node* n) {
        for (; n; n = n->left)
            stack_.push(n);
    }
    // The stack as forward() would have left it with n current (empty for null).
    void rebuild_stack(const Node* n) {
        stack_.clear();
        if (!n)
            return;
        KtStackA<const Node*> path(nullptr);
        for (const Node* c = n; c->parent; c = c->parent)
            if (c->parent->left == c)
                path.push(c->parent);
        while (!path.is_empty())
            stack_.push(path.pop());
        stack_.push(n);
    }

    const KtTree<K, T>* tree_;
    KtStackA<const Node*> stack_{nullptr};
};

} // namespace kavox
