/* Compiled on its own: what a program gets from <libubox/utils.h> alone. */
#include <libubox/utils.h>

int use_utils_h(int fd);

int use_utils_h(int fd)
{
    char buf[4];
    ssize_t n = read(fd, buf, sizeof(buf));
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct timespec ts = {0, 1000};
    nanosleep(&ts, NULL);
    uint64_t big = (uint64_t)tv.tv_sec;
    bool some = n > 0;
    uid_t uid = getuid();
    return (int)(big + some + uid + ARRAY_SIZE(buf));
}
