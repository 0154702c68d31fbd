// Deletion-safe list walks. A walk parks an iterator on the element it will visit next (the
// list head once it reaches the end); deleting that element moves the iterator on to its
// successor, so a callback may remove anything without breaking the walk.

#include "libubox/safe_list.h"

struct safe_list_iterator {
    struct safe_list_iterator **head; /* the link that points at this iterator */
    struct safe_list_iterator *next_i;
    struct safe_list *next;
};

namespace {

void park(safe_list_iterator *it, safe_list *at)
{
    it->next = at;
    it->next_i = at->i;
    if (it->next_i)
        it->next_i->head = &it->next_i;
    it->head = &at->i;
    at->i = it;
}

void unpark(safe_list_iterator *it)
{
    *it->head = it->next_i;
    if (it->next_i)
        it->next_i->head = it->head;
    it->next_i = nullptr;
    it->head = nullptr;
}

safe_list *entry(list_head *l)
{
    return container_of(l, safe_list, list);
}

} // namespace

int safe_list_for_each(struct safe_list *head, int (*cb)(void *ctx, struct safe_list *list),
                       void *ctx)
{
    safe_list_iterator it{};
    int ret = 0;

    safe_list *cur = entry(head->list.next);
    while (cur != head) {
        park(&it, entry(cur->list.next));
        ret = cb(ctx, cur);
        cur = it.next; /* updated if the callback deleted the parked element */
        unpark(&it);
        if (ret)
            break;
    }
    return ret;
}

void safe_list_add(struct safe_list *list, struct safe_list *head)
{
    list->i = nullptr;
    list_add_tail(&list->list, &head->list);
}

void safe_list_add_first(struct safe_list *list, struct safe_list *head)
{
    list->i = nullptr;
    list_add(&list->list, &head->list);
}

void safe_list_del(struct safe_list *list)
{
    safe_list *next = entry(list->list.next);

    /* Walks that would visit `list` next visit its successor instead. */
    while (safe_list_iterator *it = list->i) {
        unpark(it);
        park(it, next);
    }
    list_del(&list->list);
}
