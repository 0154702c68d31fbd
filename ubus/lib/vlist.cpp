// Versioned lists over avl trees, and the keyless variant over plain lists.

#include "libubox/vlist.h"

#include <cstdlib>

void vlist_init(struct vlist_tree *tree, avl_tree_comp cmp, vlist_update_cb update)
{
    tree->update = update;
    // Generations start at 1; version -1 has a special meaning for flushing.
    tree->version = 1;
    avl_init(&tree->avl, cmp, false, tree);
}

void vlist_delete(struct vlist_tree *tree, struct vlist_node *node)
{
    // With no_delete the node stays in the tree, but update is still called with a null new node
    // so the owner can react.
    if (!tree->no_delete)
        avl_delete(&tree->avl, &node->avl);
    tree->update(tree, nullptr, node);
}

// The key pointer is stored, not copied, so it has to live as long as the node.
void vlist_add(struct vlist_tree *tree, struct vlist_node *node, const void *key)
{
    node->avl.key = key;
    node->version = tree->version;

    vlist_node *old = nullptr;
    if (avl_node *found = avl_find(&tree->avl, key)) {
        old = container_of(found, vlist_node, avl);
        // With keep_old or no_delete the new node is never inserted; update gets both nodes and
        // has to handle the new one.
        if (tree->keep_old || tree->no_delete) {
            /* The old node stays; it now counts as added in this generation. */
            old->version = tree->version;
            tree->update(tree, node, old);
            return;
        }
        avl_delete(&tree->avl, found);
    }
    avl_insert(&tree->avl, &node->avl);
    tree->update(tree, node, old);
}

void vlist_flush(struct vlist_tree *tree)
{
    vlist_node *node, *tmp;

    avl_for_each_element_safe(&tree->avl, node, avl, tmp)
    {
        // Nodes not re-added in the current generation are deleted, and version -1 nodes are kept,
        // unless the tree itself is at -1, in which case all go. Example: tree at 3, a node last
        // added at 2 is deleted.
        if ((node->version == tree->version || node->version == -1) && tree->version != -1)
            continue;
        vlist_delete(tree, node);
    }
}

void vlist_flush_all(struct vlist_tree *tree)
{
    tree->version = -1;
    vlist_flush(tree);
}

// head_offset is the distance from the start of each node's malloc block to its vlist_simple_node,
// which delete uses to free the whole block.
void __vlist_simple_init(struct vlist_simple_tree *tree, int offset)
{
    INIT_LIST_HEAD(&tree->list);
    tree->version = 1;
    tree->head_offset = offset;
}

void vlist_simple_delete(struct vlist_simple_tree *tree, struct vlist_simple_node *node)
{
    list_del(&node->list);
    free(reinterpret_cast<char *>(node) - tree->head_offset);
}

void vlist_simple_flush(struct vlist_simple_tree *tree)
{
    vlist_simple_node *node, *tmp;

    list_for_each_entry_safe(node, tmp, &tree->list, list)
    {
        if ((node->version == tree->version || node->version == -1) && tree->version != -1)
            continue;
        vlist_simple_delete(tree, node);
    }
}

void vlist_simple_flush_all(struct vlist_simple_tree *tree)
{
    tree->version = -1;
    vlist_simple_flush(tree);
}

void vlist_simple_replace(struct vlist_simple_tree *dest, struct vlist_simple_tree *old)
{
    vlist_simple_node *node, *tmp;

    // Every node moves from old onto dest through vlist_simple_add, leaving old empty; the final
    // flush then works on dest.
    vlist_simple_update(dest);
    list_for_each_entry_safe(node, tmp, &old->list, list)
    {
        list_del(&node->list);
        vlist_simple_add(dest, node);
    }
    vlist_simple_flush(dest);
}
