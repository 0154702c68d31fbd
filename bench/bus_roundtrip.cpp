// Bus round trip: one client calls a trivial method of one server through ubusd,
// synchronously, with a small and a 16 KiB payload. Prints calls per second and the
// p50/p99 latency of each size.
//
//   bench/bus_roundtrip [calls per size]      (default 20000)
#include <libubus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sends the request message back unchanged, so each reply carries as many bytes as the request;
// returning 0 reports the call as handled.
int echo(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
    ubus_send_reply(ctx, req, msg);
    return 0;
}

const ubus_method methods[] = {UBUS_METHOD_NOARG("echo", echo)};
ubus_object_type type = UBUS_OBJECT_TYPE("bench", methods);
// Positional initialiser: the methods pointer and the count 1 must stay in step with the one-entry
// methods array; id 0 is filled in by ubus_add_object.
ubus_object obj = {{nullptr, nullptr}, "bench", 0, nullptr, &type, nullptr, false, methods, 1};

// Runs in the forked child; if it cannot connect or register it exits with 1, and the parent's
// lookup loop then gives up after its 5 s of retries.
[[noreturn]] void serve(const char *sock)
{
    uloop_init();
    ubus_context *ctx = ubus_connect(sock);
    if (!ctx || ubus_add_object(ctx, &obj))
        _exit(1);
    ubus_add_uloop(ctx);
    uloop_run();
    _exit(0);
}

void ignore_reply(ubus_request *, int, blob_attr *) {}

void run(ubus_context *ctx, uint32_t id, size_t payload, int calls)
{
    blob_buf b{};
    // One buffer serves every call of this size, warm-up included, and is freed only after the
    // timed loop.
    blob_buf_init(&b, 0);
    // A string member whose encoding carries `payload` bytes of value.
    std::string text(payload > 1 ? payload - 1 : 0, 'x');
    blobmsg_add_string(&b, "p", text.c_str());

    using clock = std::chrono::steady_clock;
    std::vector<double> lat;
    lat.reserve(size_t(calls));
    // A tenth of the calls go first as warm-up, untimed and with failures ignored; 20000 calls
    // give 2000 warm-up calls.
    for (int i = 0; i < calls / 10; i++) // warm-up
        ubus_invoke(ctx, id, "echo", b.head, ignore_reply, nullptr, 1000);
    auto start = clock::now();
    for (int i = 0; i < calls; i++) {
        auto t0 = clock::now();
        if (ubus_invoke(ctx, id, "echo", b.head, ignore_reply, nullptr, 1000) != 0) {
            fprintf(stderr, "call failed\n");
            exit(1);
        }
        lat.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
    }
    double secs = std::chrono::duration<double>(clock::now() - start).count();
    std::sort(lat.begin(), lat.end());
    // The mean comes from the whole loop's wall time, so loop overhead is included: 20000 calls in
    // 2 s give 100 us and 10000 calls/s.
    double mean = secs * 1e6 / calls;
    // Percentiles index the sorted latencies: with 20000 calls p50 is lat[10000] and p99 is
    // lat[19800].
    printf("payload %6zu B: %8.0f calls/s  mean %6.1f us  p50 %6.1f us  p99 %6.1f us\n", payload,
           calls / secs, mean, lat[lat.size() / 2], lat[lat.size() * 99 / 100]);
    blob_buf_free(&b);
}

} // namespace

int main(int argc, char **argv)
{
    int calls = argc > 1 ? atoi(argv[1]) : 20000;
    char dir[] = "/tmp/bus-bench.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string sock = std::string(dir) + "/ubus.sock";

    pid_t daemon = fork();
    if (daemon == 0) {
        execl(UBUSD_PATH, "ubusd", "-s", sock.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Polls for the socket file every 10 ms, at most 500 times (5 s); the server is forked only
    // after this.
    for (int i = 0; i < 500 && access(sock.c_str(), F_OK); i++)
        usleep(10000);
    pid_t server = fork();
    if (server == 0)
        serve(sock.c_str());

    ubus_context *ctx = ubus_connect(sock.c_str());
    uint32_t id = 0;
    // Retries the lookup for up to 5 s while the server registers; on failure id stays 0, which
    // the check below catches.
    for (int i = 0; ctx && i < 500 && ubus_lookup_id(ctx, "bench", &id); i++)
        usleep(10000);
    if (!ctx || !id) {
        fprintf(stderr, "bench server did not come up\n");
        return 1;
    }
    run(ctx, id, 16, calls);
    run(ctx, id, 16384, calls);

    ubus_free(ctx);
    kill(server, SIGTERM);
    kill(daemon, SIGTERM);
    waitpid(server, nullptr, 0);
    waitpid(daemon, nullptr, 0);
    unlink(sock.c_str());
    rmdir(dir);
    return 0;
}
