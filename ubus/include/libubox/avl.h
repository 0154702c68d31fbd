/* Intrusive AVL tree with an ordered list through all nodes (libubox-compatible API).
 *
 * Every node is linked into tree->list_head in key order, so iteration is a list walk. With
 * allow_dups, nodes of equal keys follow each other in insertion order; only the first of
 * them (the "leader") sits in the tree itself. */
#ifndef LIBUBOX_AVL_H
#define LIBUBOX_AVL_H

#include <stddef.h>
#include <stdbool.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct avl_node {
    struct list_head list; /* position in the ordered list of the tree; must stay first */
    struct avl_node *parent;
    struct avl_node *left;
    struct avl_node *right;
    const void *key;
    signed char balance;
    bool leader;
};

/* Returns <0, 0 or >0 as k1 sorts before, with or after k2; ptr is the tree's cmp_ptr. */
typedef int (*avl_tree_comp)(const void *k1, const void *k2, void *ptr);

struct avl_tree {
    struct list_head list_head;
    struct avl_node *root;
    unsigned int count;
    bool allow_dups;
    avl_tree_comp comp;
    void *cmp_ptr;
};

enum avl_find_mode {
    AVL_FIND_EQUAL,
    AVL_FIND_LESSEQUAL,
    AVL_FIND_GREATEREQUAL,
};

#define AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)                                      \
    {                                                                                           \
        .list_head = LIST_HEAD_INIT(_name.list_head), .root = NULL, .count = 0,                 \
        .allow_dups = _allow_dups, .comp = _comp, .cmp_ptr = _cmp_ptr                           \
    }

#define AVL_TREE(_name, _comp, _allow_dups, _cmp_ptr)                                           \
    struct avl_tree _name = AVL_TREE_INIT(_name, _comp, _allow_dups, _cmp_ptr)

void avl_init(struct avl_tree *tree, avl_tree_comp comp, bool allow_dups, void *ptr);
/* The first node whose key equals `key`, or NULL. */
struct avl_node *avl_find(const struct avl_tree *tree, const void *key);
/* The first node with a key >= `key`, or NULL. */
struct avl_node *avl_find_greaterequal(const struct avl_tree *tree, const void *key);
/* The last node with a key <= `key`, or NULL. */
struct avl_node *avl_find_lessequal(const struct avl_tree *tree, const void *key);
/* Links `node` (its key set by the caller); -1 if the key exists and duplicates are not
 * allowed. A duplicate goes after the nodes already holding that key. */
int avl_insert(struct avl_tree *tree, struct avl_node *node);
void avl_delete(struct avl_tree *tree, struct avl_node *node);

static inline bool avl_is_first(struct avl_tree *tree, struct avl_node *node)
{
    return tree->list_head.next == &node->list;
}

static inline bool avl_is_last(struct avl_tree *tree, struct avl_node *node)
{
    return tree->list_head.prev == &node->list;
}

static inline bool avl_is_empty(struct avl_tree *tree)
{
    return tree->count == 0;
}

static inline void *__avl_find_element(const struct avl_tree *tree, const void *key, size_t offset,
                                       enum avl_find_mode mode)
{
    struct avl_node *node = NULL;

    switch (mode) {
    case AVL_FIND_EQUAL: node = avl_find(tree, key); break;
    case AVL_FIND_LESSEQUAL: node = avl_find_lessequal(tree, key); break;
    case AVL_FIND_GREATEREQUAL: node = avl_find_greaterequal(tree, key); break;
    }
    return node == NULL ? NULL : (void *)((char *)node - offset);
}

/* Element lookups: `element` only gives the type, `node_element` names its avl_node member. */
#define avl_find_element(tree, key, element, node_element)                                      \
    ((__typeof__(*(element)) *)__avl_find_element(                                              \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_EQUAL))
#define avl_find_le_element(tree, key, element, node_element)                                   \
    ((__typeof__(*(element)) *)__avl_find_element(                                              \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_LESSEQUAL))
#define avl_find_ge_element(tree, key, element, node_element)                                   \
    ((__typeof__(*(element)) *)__avl_find_element(                                              \
        tree, key, offsetof(__typeof__(*(element)), node_element), AVL_FIND_GREATEREQUAL))

/* First/last element; on an empty tree these point at the tree itself (test with
 * avl_is_empty first). */
#define avl_first_element(tree, element, node_member)                                           \
    container_of((tree)->list_head.next, __typeof__(*(element)), node_member.list)
#define avl_last_element(tree, element, node_member)                                            \
    container_of((tree)->list_head.prev, __typeof__(*(element)), node_member.list)
#define avl_next_element(element, node_member)                                                  \
    container_of((&(element)->node_member.list)->next, __typeof__(*(element)), node_member.list)
#define avl_prev_element(element, node_member)                                                  \
    container_of((&(element)->node_member.list)->prev, __typeof__(*(element)), node_member.list)

/* Loops over the elements from `first` to `last` inclusive. */
#define avl_for_element_range(first, last, element, node_member)                                \
    for (element = (first); element->node_member.list.prev != &(last)->node_member.list;      \
         element = avl_next_element(element, node_member))

#define avl_for_element_range_reverse(first, last, element, node_member)                        \
    for (element = (last); element->node_member.list.next != &(first)->node_member.list;      \
         element = avl_prev_element(element, node_member))

#define avl_for_each_element(tree, element, node_member)                                        \
    avl_for_element_range(avl_first_element(tree, element, node_member),                        \
                          avl_last_element(tree, element, node_member), element, node_member)

#define avl_for_each_element_reverse(tree, element, node_member)                                \
    avl_for_element_range_reverse(avl_first_element(tree, element, node_member),                \
                                  avl_last_element(tree, element, node_member), element,        \
                                  node_member)

#define avl_for_element_to_last(tree, first, element, node_member)                              \
    avl_for_element_range(first, avl_last_element(tree, element, node_member), element,         \
                          node_member)

#define avl_for_element_to_last_reverse(tree, first, element, node_member)                      \
    avl_for_element_range_reverse(first, avl_last_element(tree, element, node_member),          \
                                  element, node_member)

#define avl_for_first_to_element(tree, last, element, node_member)                              \
    avl_for_element_range(avl_first_element(tree, element, node_member), last, element,         \
                          node_member)

#define avl_for_first_to_element_reverse(tree, last, element, node_member)                      \
    avl_for_element_range_reverse(avl_first_element(tree, element, node_member), last,          \
                                  element, node_member)

/* Variants that allow removing (and freeing) the current element; `ptr` is scratch. */
#define avl_for_element_range_safe(first_element, last_element, element, node_member, ptr)     \
    for (element = (first_element), ptr = avl_next_element(first_element, node_member);         \
         element->node_member.list.prev != &(last_element)->node_member.list;                   \
         element = ptr, ptr = avl_next_element(ptr, node_member))

#define avl_for_element_range_reverse_safe(first_element, last_element, element, node_member,  \
                                           ptr)                                                 \
    for (element = (last_element), ptr = avl_prev_element(last_element, node_member);           \
         element->node_member.list.next != &(first_element)->node_member.list;                  \
         element = ptr, ptr = avl_prev_element(ptr, node_member))

#define avl_for_each_element_safe(tree, element, node_member, ptr)                              \
    avl_for_element_range_safe(avl_first_element(tree, element, node_member),                   \
                               avl_last_element(tree, element, node_member), element,           \
                               node_member, ptr)

#define avl_for_each_element_reverse_safe(tree, element, node_member, ptr)                      \
    avl_for_element_range_reverse_safe(avl_first_element(tree, element, node_member),           \
                                       avl_last_element(tree, element, node_member), element,   \
                                       node_member, ptr)

#define avl_for_element_to_last_safe(tree, first_element, element, node_member, ptr)            \
    avl_for_element_range_safe(first_element, avl_last_element(tree, element, node_member),     \
                               element, node_member, ptr)

#define avl_for_element_to_last_reverse_safe(tree, first_element, element, node_member, ptr)    \
    avl_for_element_range_reverse_safe(first_element,                                           \
                                       avl_last_element(tree, element, node_member), element,   \
                                       node_member, ptr)

#define avl_for_first_to_element_safe(tree, last_element, element, node_member, ptr)            \
    avl_for_element_range_safe(avl_first_element(tree, element, node_member), last_element,     \
                               element, node_member, ptr)

#define avl_for_first_to_element_reverse_safe(tree, last_element, element, node_member, ptr)    \
    avl_for_element_range_reverse_safe(avl_first_element(tree, element, node_member),           \
                                       last_element, element, node_member, ptr)

/*
 * Empties the tree at once and then visits every former element, so the body may free it
 * without calling avl_delete. The tree must not be used inside the body.
 */
#define avl_remove_all_elements(tree, element, node_member, ptr)                                \
    for (element = avl_first_element(tree, element, node_member),                               \
        ptr = avl_next_element(element, node_member), INIT_LIST_HEAD(&(tree)->list_head),       \
        (tree)->root = NULL;                                                                    \
         (tree)->count > 0; element = ptr, ptr = avl_next_element(ptr, node_member),           \
        (tree)->count--)

#ifdef __cplusplus
}
#endif

#endif
