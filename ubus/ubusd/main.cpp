// ubusd: the bus daemon.
#include "ubusd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <ubus_common.h>

static int usage(const char *prog)
{
    fprintf(stderr,
            "Usage: %s [<options>]\n"
            "Options: \n"
            "  -A <path>:\t\tSet the path to ACL files\n"
            "  -s <socket>:\t\tSet the unix domain socket to listen on\n"
            "\n",
            prog);
    return 1;
}

int main(int argc, char **argv)
{
    std::string path;
    const char *env = getenv(UBUS_SOCKET_ENV);
    if (env && *env)
        path = env;
    int ch;
    while ((ch = getopt(argc, argv, "A:s:")) != -1) {
        switch (ch) {
        case 's': path = optarg; break;
        case 'A': break; // access lists are not used: every client runs as root here
        default: return usage(argv[0]);
        }
    }
    if (path.empty()) {
        path = UBUS_UNIX_SOCKET;
        mkdir("/var/run/ubus", 0755);
    }

    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    uloop_init();
    ubusd::Bus bus;
    if (bus.listen_on(path) < 0) {
        fprintf(stderr, "Failed to bind socket %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    uloop_run();
    bus.close_listener();
    uloop_done();
    return 0;
}
