/* Versioned lists: an avl tree whose contents are replaced by re-adding what is still
 * wanted and then flushing what was not re-added (libubox-compatible API).
 *
 * Typical use: vlist_update(tree); vlist_add(...) for every current item; vlist_flush(tree).
 * The update callback tells about every change:
 *   (new, NULL)  a node was added for a new key;
 *   (new, old)   a node was added for a key that had `old` (with keep_old, `old` stays in the
 *                tree and `new` must be disposed of by the callback; otherwise `old` has
 *                been replaced and may be freed);
 *   (NULL, old)  `old` was deleted (flushed or vlist_delete) and may be freed. */
#ifndef LIBUBOX_VLIST_H
#define LIBUBOX_VLIST_H

#include <stdbool.h>

#include "avl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vlist_tree;
struct vlist_node;

typedef void (*vlist_update_cb)(struct vlist_tree *tree, struct vlist_node *node_new,
                                struct vlist_node *node_old);

struct vlist_tree {
    struct avl_tree avl;
    vlist_update_cb update;
    bool keep_old;
    bool no_delete;
    int version;
};

struct vlist_node {
    struct avl_node avl;
    int version;
};

void vlist_init(struct vlist_tree *tree, avl_tree_comp cmp, vlist_update_cb update);

#define VLIST_TREE_INIT(_name, _comp, _update, _keep_old, _no_delete)                           \
    {                                                                                           \
        .avl = AVL_TREE_INIT(_name.avl, _comp, false, &(_name)), .update = _update,             \
        .keep_old = _keep_old, .no_delete = _no_delete, .version = 1                            \
    }

#define VLIST_TREE(_name, ...) struct vlist_tree _name = VLIST_TREE_INIT(_name, __VA_ARGS__)

#define vlist_find(tree, name, element, node_member)                                            \
    avl_find_element(&(tree)->avl, name, element, node_member.avl)

#define vlist_for_each_element(tree, element, node_member)                                      \
    avl_for_each_element(&(tree)->avl, element, node_member.avl)

#define vlist_for_each_element_safe(tree, element, node_member, ptr)                            \
    avl_for_each_element_safe(&(tree)->avl, element, node_member.avl, ptr)

/* Starts a new generation: nodes not added again before vlist_flush() are deleted. */
static inline void vlist_update(struct vlist_tree *tree)
{
    tree->version++;
}

void vlist_add(struct vlist_tree *tree, struct vlist_node *node, const void *key);
void vlist_delete(struct vlist_tree *tree, struct vlist_node *node);
void vlist_flush(struct vlist_tree *tree);
void vlist_flush_all(struct vlist_tree *tree);

/* The same idea over a plain list of heap-allocated elements, without keys: flushing frees
 * the elements that were not added in the current generation. */
struct vlist_simple_tree {
    struct list_head list;
    int head_offset;
    int version;
};

struct vlist_simple_node {
    struct list_head list;
    int version;
};

#define vlist_simple_init(tree, node, member) __vlist_simple_init(tree, offsetof(node, member))
void __vlist_simple_init(struct vlist_simple_tree *tree, int offset);
void vlist_simple_delete(struct vlist_simple_tree *tree, struct vlist_simple_node *node);
void vlist_simple_flush(struct vlist_simple_tree *tree);
void vlist_simple_flush_all(struct vlist_simple_tree *tree);
/* Moves the nodes of `old` into `dest`, whose previous nodes are freed. */
void vlist_simple_replace(struct vlist_simple_tree *dest, struct vlist_simple_tree *old);

static inline void vlist_simple_update(struct vlist_simple_tree *tree)
{
    tree->version++;
}

static inline void vlist_simple_add(struct vlist_simple_tree *tree, struct vlist_simple_node *node)
{
    node->version = tree->version;
    list_add_tail(&node->list, &tree->list);
}

#define vlist_simple_for_each_element(tree, element, node_member)                               \
    list_for_each_entry(element, &(tree)->list, node_member.list)

#define vlist_simple_empty(tree) list_empty(&(tree)->list)

#ifdef __cplusplus
}
#endif

#endif
