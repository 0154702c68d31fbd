// The bus daemon fed arbitrary byte streams by two connected clients at once. The daemon
// must neither crash nor leak, whatever arrives; offenders are dropped.
#include "../ubusd/ubusd.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

void drain(int fd)
{
    uint8_t buf[65536];
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

void spin()
{
    for (int i = 0; i < 64; i++)
        uloop_run_timeout(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ubusd::Bus *bus = [] {
        uloop_init();
        return new ubusd::Bus;
    }();

    int a[2], b[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a) ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b))
        return 0;
    bus->adopt(a[0], 0, 0, "root", "root");
    bus->adopt(b[0], 1000, 1000, "user", "user");

    // The first byte decides where the input splits between the two clients.
    size_t split = size ? (size_t(data[0]) * size) / 256 : 0;
    if (split > 0)
        (void)!write(a[1], data + 1, split - 1);
    spin();
    if (size > split)
        (void)!write(b[1], data + split, size - split);
    spin();
    drain(a[1]);
    drain(b[1]);
    close(a[1]);
    close(b[1]);
    spin();
    bus->reap();
    return 0;
}
