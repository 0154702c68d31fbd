// Deferred restarts: the timer callbacks, the script launcher with its pid file, the WAN client
// stops and the full re-initialisation. Every command goes through libkit's runner.
#include "core/restart.h"

#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mib.h"
#include "core/probe.h"

#include <apmib.h>
#include <kit/fd.hpp>
#include <libkit.h>
#include <plat_sysutil.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kReinitDelayUs = 1000 * 1000;

// The arguments of the LAN and the WAN restart timers.
constexpr uint8_t kLanWanTargets[] = {RESTART_TARGET_LAN, RESTART_TARGET_WAN};

// Runs a fixed shell line; the runner logs it and waits.
void shell(const char *line)
{
    ufc_do_system("%s", line);
}

// Takes the block of a fired timer; false (after an optional log line) for a NULL block.
bool adopt(uloop_timeout *timeout, mgmtd::TimerBlock &block, bool log_null, const char *func)
{
    if (timeout == nullptr) {
        if (log_null)
            mgmtd_log(3, MGMTD_COLOUR_3 "[mgmtd] [%s](%d): NULL Pointer!" MGMTD_RESET_3 "\n", func,
                      __LINE__);
        return false;
    }
    block = mgmtd::adopt_timer(timeout);
    return true;
}

using Fd = kit::UniqueFd;

bool is_plain_word(std::string_view word)
{
    if (word.empty())
        return false;
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    return true;
}

// The full re-initialisation: stops the services, then starts "init.sh gw <scope>" one
// second later in the background. Runs in a child of the daemon (see start_reinit); the exit
// status tells whether the start was handed over.
int stop_and_reinit_services(const std::string &scope)
{
    ::unlink("/tmp/.wps_progress");

    const int dhcpd = read_pid("/var/run/udhcpd.pid");
    if (dhcpd > 0) {
        // A stale pid file must not make us signal some other process.
        char name[64] = {};
        if (get_process_name(dhcpd, name, sizeof name) == 0 && std::strcmp(name, "udhcpd") == 0) {
            ::kill(dhcpd, SIGUSR1);
            ::usleep(1000);
        }
        shell("killall -9 udhcpd 2> /dev/null");
        shell("rm -f /var/run/udhcpd.pid 2> /dev/null");
    }

    static constexpr const char *first_kills[] = {
        "sleep", "routed", "dnrd", "ntpclient", "lld2d", "reload", "iapp", "wscd",
        "mini_upnpd", "iwcontrol", "auth", "disc_server", "igmpproxy",
    };
    static constexpr const char *second_kills[] = {
        "syslogd", "klogd", "ppp_inet", "dhcp6c", "dhcp6s", "radvd", "ecmh", "mldproxy",
        "auto_change_mode",
    };
    for (const char *name : first_kills)
        ufc_do_system("killall -9 %s 2> /dev/null", name);
    shell("echo 1,1 > /proc/br_mCastFastFwd");
    for (const char *name : second_kills)
        ufc_do_system("killall -9 %s 2> /dev/null", name);

    shell("killsh.sh");
    shell("ip tunnel del tun 2> /dev/null");
    shell("ip -6 tunnel del ds-lite 2> /dev/null");
    shell("rm -f /var/ds-lite.script 2> /dev/null");

    // In the background, a second after the stops: the runner's child closes our descriptors,
    // waits, then runs the line; it is reaped without us.
    const std::string line = "init.sh gw " + scope;
    if (ufc_run_cmd("/bin/sh", kReinitDelayUs, nullptr, 0, 2, "-c", line.c_str()) < 0) {
        MGMTD_ERR("fork process to reinit the services fail!");
        return 1;
    }
    return 0;
}

// The re-initialisation runs its dozens of commands in a child process, so that the daemon
// keeps answering calls meanwhile; the loop reaps the child. One at a time: a request while
// one runs is remembered and started when it ends.
struct Reinit {
    uloop_process child{};
    bool running = false;
    std::string again; // scope asked for while one ran; empty: none
};

Reinit &reinit()
{
    static Reinit r;
    return r;
}

int start_reinit(const std::string &scope);

void reinit_done(uloop_process *child, int status)
{
    Reinit &r = reinit();
    r.running = false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        MGMTD_ERR("Restart all services failed (pid %d, status %d)!", child->pid, status);
    if (!r.again.empty()) {
        const std::string scope = std::move(r.again);
        r.again.clear();
        start_reinit(scope);
    }
}

int start_reinit(const std::string &scope)
{
    std::fflush(nullptr); // nothing buffered may be written twice
    const pid_t pid = ::fork();
    if (pid < 0) {
        MGMTD_ERR("fork process to reinit the services fail!");
        return -1;
    }
    if (pid == 0) {
        // The daemon's signal handlers and descriptors (bus, loop) are not the worker's.
        for (int signo : {SIGCHLD, SIGINT, SIGTERM})
            std::signal(signo, SIG_DFL);
        ufc_close_descriptors_from(STDERR_FILENO + 1);
        const int rc = stop_and_reinit_services(scope);
        std::fflush(nullptr);
        ::_exit(rc);
    }
    Reinit &r = reinit();
    r.child = uloop_process{};
    r.child.cb = reinit_done;
    r.child.pid = pid;
    uloop_process_add(&r.child);
    r.running = true;
    return 0;
}

} // namespace

extern "C" {

uint8_t restart_target;

int restart_lanwan_schedule(uint8_t target, int msecs)
{
    if (target != RESTART_TARGET_LAN && target != RESTART_TARGET_WAN)
        return -1;
    restart_target = target;
    // The argument points at the target itself: LAN and WAN are two kinds of timer.
    return mgmtd_set_timer(restart_lanwan_timer, msecs, const_cast<uint8_t *>(&kLanWanTargets[target]));
}

void restart_lanwan_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    const void *arg = block->arg;
    const uint8_t target = arg != nullptr ? *static_cast<const uint8_t *>(arg) : restart_target;
    switch (target) {
    case RESTART_TARGET_LAN:
        MGMTD_INFO("Restart lan ip...");
        hwl_restart_lan();
        break;
    case RESTART_TARGET_WAN:
        MGMTD_INFO("Restart wan ip...");
        hwl_restart_wan();
        break;
    default:
        break;
    }
}

void restart_ipv6_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, false, __func__))
        return;
    MGMTD_INFO("Restart ipv6...");
    shell("sysconf init gw all");
}

void restart_gw_all_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    ufc_run_cmd("/bin/sysconf", 0, nullptr, 0, 3, "init", "gw", "all");
}

void restart_iptv_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, false, __func__))
        return;
    MGMTD_INFO("Restart iptv...");
    shell("sysconf init gw all &");
}

void restart_ddns_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    clean_ddns();
    start_ddns();
}

void restart_cwmp_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    clean_tr069();
    hwl_start_tr069();
    ufc_run_cmd("/bin/sysconf", 0, nullptr, 0, 1, "firewall");
}

void restart_upnp_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    hwl_restart_wan();
}

void restart_ipmacbind_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, true, __func__))
        return;
    MGMTD_INFO("Restart ipmacbind...");
    shell("echo 0x0e 0 > /proc/phyPower");
    clean_lan_dhcp();
    start_lan_dhcp();
    shell("echo 0x0e 1 > /proc/phyPower");
}

void restart_boa_timer_cb(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (timeout != nullptr)
        block = mgmtd::adopt_timer(timeout);
    MGMTD_INFO("Restart boa!!!!");
    restart_boa();
}

void restart_all_timer(struct uloop_timeout *timeout)
{
    mgmtd::TimerBlock block;
    if (!adopt(timeout, block, false, __func__))
        return;
    restart_all_services("all");
}

int restart_boa(void)
{
    int mode = 0;
    if (!mgmtd::mib_get_int(MIB_HTTPS_MODE, mode)) {
        // Without the mode the server is left as it runs.
        MGMTD_ERR("Can not get the https mode, boa is not restarted!");
        return -1;
    }
    shell("killall -9 boa");
    switch (mode) {
    case 1: shell("/bin/boa -n &"); break;
    case 2: shell("/bin/boa -s &"); break;
    default: shell("/bin/boa&"); break;
    }
    return 0;
}

int plat_read_pid_from_file(const char *path, int *pid)
{
    if (path == nullptr || pid == nullptr)
        return -1;
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT)
        return -1; // no task launched yet
    // Exactly one 4-byte record holding a value that can be a pid; one byte more tells a
    // longer file apart.
    unsigned char record[sizeof(int) + 1];
    size_t got = 0;
    while (fd.get() >= 0 && got < sizeof record) {
        const ssize_t n = ::read(fd.get(), record + got, sizeof record - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    int value = 0;
    if (got == sizeof value)
        std::memcpy(&value, record, sizeof value);
    if (got != sizeof value || !ufc_pid_valid(value)) {
        MGMTD_ERR("Can not read pid from %s", path);
        return -1;
    }
    *pid = value;
    return 0;
}

int plat_write_pid_to_file(const char *path, int pid)
{
    if (path == nullptr)
        return -1;
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ssize_t n = -1;
    if (fd.get() >= 0) {
        do {
            n = ::write(fd.get(), &pid, sizeof pid);
        } while (n < 0 && errno == EINTR);
    }
    if (n != static_cast<ssize_t>(sizeof pid)) {
        MGMTD_ERR("Can not write pid(%d) to %s", pid, path);
        return -1;
    }
    return 0;
}

int process_script(const char *script, const char *pid_file)
{
    return mgmtd::process_script_in("/bin", script, pid_file);
}

void wan_dhcp_client_stop(void)
{
    shell("killall udhcpc >/dev/null 2>&1");
    shell("rm -f /etc/udhcpc/udhcpc-*.pid >/dev/null 2>&1");
}

void wan_ppp_stop(void)
{
    shell("killall -9 ppp_inet >/dev/null 2>&1");
    shell("killall -9 pppd >/dev/null 2>&1");
}

int restart_all_services(const char *scope)
{
    if (scope == nullptr || !is_plain_word(scope)) {
        MGMTD_ERR("Invalid restart scope!");
        return -1;
    }
    Reinit &r = reinit();
    if (r.running) {
        // Never two at once: their stops and starts would interleave. The next one follows.
        r.again = scope;
        return 0;
    }
    return start_reinit(scope);
}

} // extern "C"

namespace mgmtd {

int process_script_in(const char *bin_dir, const char *script, const char *pid_file)
{
    if (bin_dir == nullptr || script == nullptr || pid_file == nullptr || *script == '\0' ||
        std::strchr(script, '/') != nullptr)
        return -1;

    int last = 0;
    if (plat_read_pid_from_file(pid_file, &last) == 0 && last >= 2 && last != ::getpid()) {
        // Still one of our launches that has not become its script: it is superseded.
        char name[64] = {};
        if (get_process_name(last, name, sizeof name) == 0 &&
            probe::own_process_name() == name) {
            MGMTD_INFO("kill last task pid(%d)", last);
            if (::kill(last, SIGKILL) != 0 && errno != ESRCH) {
                MGMTD_NOTICE("%s errno=%d", std::strerror(errno), errno);
                return -1;
            }
        }
    }

    const std::string path = std::string(bin_dir) + "/" + script;
    const pid_t pid = ufc_run_cmd(path.c_str(), 0, nullptr, 0, 0);
    if (pid < 0) {
        MGMTD_ERR("fork process to exec script fail!");
        return -1;
    }
    plat_write_pid_to_file(pid_file, static_cast<int>(pid));
    return 0;
}

} // namespace mgmtd
