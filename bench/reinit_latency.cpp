// How long mgmtd keeps a cheap call waiting while a burst of operating-mode changes makes it
// re-initialise the router's services. Starts a simulated router of its own (needs root), then
// one process calls "mgmtd logLevel.get" back to back while another sends `count` "system
// mode.set" calls in a row; it goes on until the command log has been quiet for three seconds
// after the last re-initialisation, and prints the latency figures of both kinds of call (the
// probes also apart: in the 3 s before the burst, the machine's own noise; during the burst,
// where each may wait for one mode.set; after it, while the restarts run) and the number of
// re-initialisations the burst caused.
//
//   bench/reinit_latency [count]            (default 50 mode.set calls)
#include <libubus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Router {
    std::string dir;
    std::string sim(const std::string &args) const
    {
        return std::string(SIM_ROUTER) + " --dir " + quote(dir) + " --build " + quote(BUILD_DIR) +
               " " + args + " >/dev/null 2>&1";
    }
    std::string socket() const { return dir + "/var/run/ubus/ubus.sock"; }
    std::string command_log() const { return dir + "/var/sim/commands.log"; }
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count_lines(const std::string &text, const std::string &line)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

void ignore_reply(ubus_request *, int, blob_attr *) {}

// Milliseconds of one synchronous call; negative when it failed.
double timed_call(ubus_context *ctx, uint32_t id, const char *method, blob_attr *msg)
{
    const auto t0 = Clock::now();
    const int rc = ubus_invoke(ctx, id, method, msg, ignore_reply, nullptr, 60000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return rc == 0 ? ms : -ms;
}

ubus_context *connect_to(const Router &router, const char *object, uint32_t &id)
{
    ubus_context *ctx = ubus_connect(router.socket().c_str());
    for (int i = 0; ctx && i < 500 && ubus_lookup_id(ctx, object, &id) != 0; i++)
        usleep(10000);
    return ctx;
}

struct Stats {
    size_t calls = 0;
    int failed = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Stats stats_of(std::vector<double> lat)
{
    Stats s;
    for (double v : lat)
        s.failed += v < 0;
    std::erase_if(lat, [](double v) { return v < 0; });
    s.calls = lat.size();
    if (lat.empty())
        return s;
    std::sort(lat.begin(), lat.end());
    s.p50 = lat[lat.size() / 2];
    s.p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    s.max = lat.back();
    return s;
}

void print(const char *what, const Stats &s)
{
    std::printf("%-22s %6zu calls (%d failed)  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", what,
                s.calls, s.failed, s.p50, s.p99, s.max);
}

// One probe: when it started (steady clock, ns) and how long it took (ms, negative: failed).
struct Sample {
    int64_t start_ns;
    double ms;
};

// The prober: "mgmtd logLevel.get" back to back until its stop pipe closes; the samples go
// back through the result pipe.
[[noreturn]] void probe(const Router &router, int stop_fd, int result_fd)
{
    uint32_t id = 0;
    ubus_context *ctx = connect_to(router, "mgmtd", id);
    if (ctx == nullptr || id == 0)
        _exit(1);
    blob_buf b{};
    blob_buf_init(&b, 0);
    std::vector<Sample> samples;
    pollfd stop{stop_fd, POLLIN, 0};
    while (poll(&stop, 1, 0) == 0) {
        const int64_t start = Clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
        samples.push_back({start, timed_call(ctx, id, "logLevel.get", b.head)});
    }
    const size_t n = samples.size();
    if (write(result_fd, &n, sizeof n) != sizeof n ||
        write(result_fd, samples.data(), n * sizeof(Sample)) !=
            static_cast<ssize_t>(n * sizeof(Sample)))
        _exit(1);
    _exit(0);
}

bool read_all(int fd, void *buf, size_t len)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        const ssize_t n = read(fd, p, len);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (geteuid() != 0) {
        std::fprintf(stderr, "the simulated router needs root\n");
        return 2;
    }
    char tmpl[] = "/tmp/reinit-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    Router router{tmpl};
    if (std::system(router.sim("up").c_str()) != 0) {
        std::fprintf(stderr, "router did not start (%s/sim.log)\n", tmpl);
        return 1;
    }

    int stop[2], result[2];
    if (pipe(stop) != 0 || pipe(result) != 0)
        return 1;
    const pid_t prober = fork();
    if (prober == 0) {
        close(stop[1]);
        close(result[0]);
        probe(router, stop[0], result[1]);
    }
    close(stop[0]);
    close(result[1]);

    uint32_t system_id = 0;
    ubus_context *ctx = connect_to(router, "system", system_id);
    if (ctx == nullptr || system_id == 0) {
        std::fprintf(stderr, "no system object on the router's bus\n");
        return 1;
    }
    usleep(3000 * 1000); // the prober's calls before the burst
    const auto burst_start = Clock::now();
    const std::string::size_type mark = read_file(router.command_log()).size();

    // The burst: bridge and gateway in turn, ending on the gateway.
    std::vector<double> sets;
    blob_buf b{};
    for (int i = 0; i < count; i++) {
        blob_buf_init(&b, 0);
        blobmsg_add_u32(&b, "mode", (count - 1 - i) % 2);
        sets.push_back(timed_call(ctx, system_id, "mode.set", b.head));
    }
    const auto burst_end = Clock::now();
    blob_buf_free(&b);

    // Until the command log has been quiet for 3 s after at least one whole re-initialisation
    // (at most 10 minutes).
    std::string log;
    std::string::size_type last_size = 0;
    auto last_change = Clock::now();
    while (Clock::now() - burst_end < std::chrono::minutes(10)) {
        log = read_file(router.command_log());
        log = log.size() > mark ? log.substr(mark) : std::string{};
        if (log.size() != last_size) {
            last_size = log.size();
            last_change = Clock::now();
        } else if (count_lines(log, "@ init.sh gw all") > 0 &&
                   Clock::now() - last_change > std::chrono::seconds(3)) {
            break;
        }
        usleep(100 * 1000);
    }
    close(stop[1]);
    size_t n = 0;
    std::vector<Sample> samples;
    if (read_all(result[0], &n, sizeof n)) {
        samples.resize(n);
        if (!read_all(result[0], samples.data(), n * sizeof(Sample)))
            samples.clear();
    }
    const int64_t start_ns = burst_start.time_since_epoch() / std::chrono::nanoseconds(1);
    const int64_t end_ns = burst_end.time_since_epoch() / std::chrono::nanoseconds(1);
    std::vector<double> all, before, during, after;
    for (const Sample &x : samples) {
        all.push_back(x.ms);
        (x.start_ns < start_ns ? before : x.start_ns < end_ns ? during : after).push_back(x.ms);
    }
    waitpid(prober, nullptr, 0);
    ubus_free(ctx);

    std::printf("%d mode.set calls in a row, then until the command log is quiet for 3 s\n", count);
    print("mgmtd logLevel.get", stats_of(all));
    print("  before the burst", stats_of(before));
    print("  during the burst", stats_of(during));
    print("  after the burst", stats_of(after));
    print("system mode.set", stats_of(sets));
    std::printf("re-initialisations: %d (\"killall -9 sleep\" lines), %d init.sh starts\n",
                count_lines(log, "killall -9 sleep 2> /dev/null"),
                count_lines(log, "@ init.sh gw all"));

    std::system(router.sim("down").c_str());
    std::system(("rm -rf " + quote(router.dir)).c_str());
    return 0;
}
