/* Compiled on its own: what a program gets from <libubox/uloop.h> alone. */
#include <libubox/uloop.h>

int use_uloop_h(struct uloop_timeout *t);

int use_uloop_h(struct uloop_timeout *t)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    time_t now = time(NULL);
    struct sigaction sa;
    sigemptyset(&sa.sa_mask);
    struct timeval tv = t->time;
    pid_t pid = 0;
    int64_t left = uloop_timeout_remaining64(t);
    bool empty = list_empty(&t->list);
    return (int)(left + now + ts.tv_sec + tv.tv_sec + pid + empty);
}
