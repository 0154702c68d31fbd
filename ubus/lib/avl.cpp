// AVL tree over caller-owned nodes. balance = height(right) - height(left), kept in -1..1.
// Only leaders (the first node of each key) are tree nodes; their duplicates live in the
// ordered list right behind them.

#include "libubox/avl.h"

namespace {

int compare(const avl_tree *tree, const void *k1, const void *k2)
{
    return tree->comp(k1, k2, tree->cmp_ptr);
}

avl_node *list_node(list_head *l)
{
    return container_of(l, avl_node, list);
}

/* The last node of `node`'s run of equal keys (node itself when it has no duplicates). */
avl_node *last_of_run(const avl_tree *tree, avl_node *node)
{
    while (node->list.next != &tree->list_head) {
        avl_node *next = list_node(node->list.next);
        if (next->leader)
            break;
        node = next;
    }
    return node;
}

/* Puts `to` where `from` hangs below `parent` (or at the root). */
void replace_child(avl_tree *tree, avl_node *parent, avl_node *from, avl_node *to)
{
    if (!parent)
        tree->root = to;
    else if (parent->left == from)
        parent->left = to;
    else
        parent->right = to;
    if (to)
        to->parent = parent;
}

avl_node *rotate_left(avl_tree *tree, avl_node *x)
{
    avl_node *y = x->right;
    replace_child(tree, x->parent, x, y);
    x->right = y->left;
    if (x->right)
        x->right->parent = x;
    y->left = x;
    x->parent = y;

    const int xb = x->balance - 1 - (y->balance > 0 ? y->balance : 0);
    const int yb = y->balance - 1 + (xb < 0 ? xb : 0);
    x->balance = static_cast<signed char>(xb);
    y->balance = static_cast<signed char>(yb);
    return y;
}

avl_node *rotate_right(avl_tree *tree, avl_node *x)
{
    avl_node *y = x->left;
    replace_child(tree, x->parent, x, y);
    x->left = y->right;
    if (x->left)
        x->left->parent = x;
    y->right = x;
    x->parent = y;

    const int xb = x->balance + 1 - (y->balance < 0 ? y->balance : 0);
    const int yb = y->balance + 1 + (xb > 0 ? xb : 0);
    x->balance = static_cast<signed char>(xb);
    y->balance = static_cast<signed char>(yb);
    return y;
}

/* Restores balance at a node whose balance reached +-2; returns the subtree's new root. */
avl_node *rebalance(avl_tree *tree, avl_node *node)
{
    if (node->balance > 1) {
        if (node->right->balance < 0)
            rotate_right(tree, node->right);
        return rotate_left(tree, node);
    }
    if (node->left->balance > 0)
        rotate_left(tree, node->left);
    return rotate_right(tree, node);
}

/* `child` below its parent has just grown one level taller. */
void after_insert(avl_tree *tree, avl_node *child)
{
    for (avl_node *parent = child->parent; parent; child = parent, parent = parent->parent) {
        parent->balance += parent->left == child ? -1 : 1;
        if (parent->balance == 0)
            return;
        if (parent->balance == 1 || parent->balance == -1)
            continue;
        rebalance(tree, parent);
        return; /* after an insertion one (double) rotation restores the old height */
    }
}

/* The subtree on one side of `parent` has just become one level shorter. */
void after_delete(avl_tree *tree, avl_node *parent, bool left_side)
{
    while (parent) {
        parent->balance += left_side ? 1 : -1;
        if (parent->balance == 1 || parent->balance == -1)
            return; /* height unchanged */
        avl_node *top = parent;
        if (parent->balance != 0) {
            top = rebalance(tree, parent);
            if (top->balance != 0)
                return; /* the rotation kept the height */
        }
        parent = top->parent;
        if (parent)
            left_side = parent->left == top;
    }
}

/* Removes a leader without duplicates from the tree structure (not from the list). */
void unlink_from_tree(avl_tree *tree, avl_node *node)
{
    avl_node *parent = node->parent;

    if (node->left && node->right) {
        /* The in-order successor (leftmost below right) takes node's place. */
        avl_node *succ = node->right;
        while (succ->left)
            succ = succ->left;

        avl_node *fix_from;
        bool fix_left;
        if (succ->parent == node) {
            fix_from = succ;
            fix_left = false;
        } else {
            fix_from = succ->parent;
            fix_left = true;
            replace_child(tree, succ->parent, succ, succ->right);
            succ->right = node->right;
            succ->right->parent = succ;
        }
        replace_child(tree, parent, node, succ);
        succ->left = node->left;
        succ->left->parent = succ;
        succ->balance = node->balance;
        after_delete(tree, fix_from, fix_left);
        return;
    }

    avl_node *child = node->left ? node->left : node->right;
    const bool left_side = parent && parent->left == node;
    replace_child(tree, parent, node, child);
    after_delete(tree, parent, left_side);
}

} // namespace

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr)
{
    INIT_LIST_HEAD(&tree->list_head);
    tree->root = nullptr;
    tree->count = 0;
    tree->allow_dups = allow_dups;
    tree->comp = comp;
    tree->cmp_ptr = ptr;
}

struct avl_node *avl_find(const struct avl_tree *tree, const void *key)
{
    avl_node *node = tree->root;
    while (node) {
        const int diff = compare(tree, key, node->key);
        if (diff == 0)
            return node;
        node = diff < 0 ? node->left : node->right;
    }
    return nullptr;
}

struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key)
{
    avl_node *found = nullptr;
    for (avl_node *node = tree->root; node;) {
        if (compare(tree, key, node->key) <= 0) {
            found = node;
            node = node->left;
        } else {
            node = node->right;
        }
    }
    return found;
}

struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key)
{
    avl_node *found = nullptr;
    for (avl_node *node = tree->root; node;) {
        if (compare(tree, key, node->key) >= 0) {
            found = node;
            node = node->right;
        } else {
            node = node->left;
        }
    }
    return found ? last_of_run(tree, found) : nullptr;
}

int avl_insert(struct avl_tree *tree, struct avl_node *node)
{
    node->parent = node->left = node->right = nullptr;
    node->balance = 0;
    node->leader = true;

    if (!tree->root) {
        list_add(&node->list, &tree->list_head);
        tree->root = node;
        tree->count = 1;
        return 0;
    }

    avl_node *parent = tree->root;
    for (;;) {
        const int diff = compare(tree, node->key, parent->key);
        if (diff == 0) {
            if (!tree->allow_dups)
                return -1;
            node->leader = false;
            list_add(&node->list, &last_of_run(tree, parent)->list);
            tree->count++;
            return 0;
        }
        avl_node *next = diff < 0 ? parent->left : parent->right;
        if (!next) {
            if (diff < 0) {
                parent->left = node;
                list_add_tail(&node->list, &parent->list);
            } else {
                parent->right = node;
                list_add(&node->list, &last_of_run(tree, parent)->list);
            }
            break;
        }
        parent = next;
    }
    node->parent = parent;
    tree->count++;
    after_insert(tree, node);
    return 0;
}

void avl_delete(struct avl_tree *tree, struct avl_node *node)
{
    if (node->leader) {
        avl_node *next = node->list.next != &tree->list_head ? list_node(node->list.next) : nullptr;
        if (next && !next->leader) {
            /* The first duplicate takes over the leader's place in the tree. */
            next->leader = true;
            next->balance = node->balance;
            next->left = node->left;
            next->right = node->right;
            if (next->left)
                next->left->parent = next;
            if (next->right)
                next->right->parent = next;
            replace_child(tree, node->parent, node, next);
        } else {
            unlink_from_tree(tree, node);
        }
    }
    list_del(&node->list);
    node->parent = node->left = node->right = nullptr;
    tree->count--;
}
