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

// Prints the options and returns 1, which main returns as the exit status for any unknown option.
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

namespace {

// Points at the Bus on main's stack; it is set before the SIGHUP handler is added, so reload_acl
// always finds it.
ubusd::Bus *g_bus;

void reload_acl(uloop_signal *) { g_bus->load_acl(); }

} // namespace

int main(int argc, char **argv)
{
    std::string path;
    std::string acl_dir = "/usr/share/acl.d";
    // The environment gives the socket path unless it is empty; a later -s overrides it.
    const char *env = getenv(UBUS_SOCKET_ENV);
    if (env && *env)
        path = env;
    int ch;
    while ((ch = getopt(argc, argv, "A:s:")) != -1) {
        switch (ch) {
        case 's': path = optarg; break;
        case 'A': acl_dir = optarg; break;
        default: return usage(argv[0]);
        }
    }
    if (path.empty()) {
        path = UBUS_UNIX_SOCKET;
        mkdir("/var/run/ubus", 0755);
    }

    // With SIGPIPE ignored, writing to a client that hung up fails with an error, which flush
    // handles by dropping that client, instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    uloop_init();
    ubusd::Bus bus;
    g_bus = &bus;
    bus.set_acl_dir(acl_dir);
    // Access lists are read before listening, so they apply to the very first client.
    bus.load_acl();
    // SIGHUP re-reads the access lists.
    uloop_signal hup{};
    hup.signo = SIGHUP;
    hup.cb = reload_acl;
    uloop_signal_add(&hup);
    if (bus.listen_on(path) < 0) {
        fprintf(stderr, "Failed to bind socket %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    uloop_run();
    // Also unlinks the socket path once the loop has ended.
    bus.close_listener();
    uloop_done();
    return 0;
}
