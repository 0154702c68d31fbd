/* Compiled on its own: what a program gets from <libubox/list.h> alone. */
#include <libubox/list.h>

struct item {
    int value;
    struct list_head list;
};

int use_list_h(struct list_head *head);

int use_list_h(struct list_head *head)
{
    struct item *it;
    size_t off = offsetof(struct item, list);
    bool any = !list_empty(head);
    int sum = 0;
    list_for_each_entry(it, head, list)
        sum += it->value;
    return sum + (int)off + any;
}
