// Processes: ending the daemons before an upgrade, the system log daemon's remote logging,
// and the DHCP server's lease dump.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

// A process name that cmd_killproc spares; when release_bit is nonzero, it is the bit of
// release_mask that lets the process be killed.
struct Protected {
    std::string_view name;
    unsigned release_bit; // 0: never released
};

// Matching is by substring, so each name also covers any command that merely contains it.
constexpr Protected kProtected[] = {
    {"init", 0},         {"/bin/sh", 0},     {"hostapd", 0},      {"hostapd_cli", 0},
    {"wpa_supplicant", 0}, {"udhcpd", 0},    {"lanNetInfo", 0},   {"fwd", 0},
    {"syslogd", 0},      {"boa", 1},         {"managePlugin", 2}, {"dpiPlugin", 2},
    {"pluginDaemon", 2}, {"start.sh", 2},    {"aosnet", 2},       {"ahsapd", 2},
    {"ubusd", 2},        {"ipc_daemon", 4},
};

// The argument vector of a process from /proc (empty for kernel threads and zombies).
std::optional<std::vector<std::string>> arguments_of(int pid)
{
    // Splits cmdline at NUL bytes. A trailing NUL ends the loop without adding an empty last
    // argument, and an empty file gives an empty vector.
    const auto text = read_file(files().proc + "/" + std::to_string(pid) + "/cmdline", 64 * 1024);
    if (!text) return std::nullopt;
    std::vector<std::string> args;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return args;
}

// The process `pid` (never init or a group) is running the program `name`.
bool is_running(int pid, std::string_view name)
{
    // Compares the whole name from ufc_get_process_name with name; pids 1 and below are refused
    // before any lookup.
    char actual[64] = {};
    return pid > 1 && ufc_get_process_name(pid, actual, sizeof actual) == 0 && name == actual;
}

constexpr const char *kSyslogd = "/bin/syslogd";
constexpr const char *kSlogd = "/bin/slogd";

} // namespace

// True when some protected name is a substring of command and its release_bit is zero or not set
// in release_mask. E.g. with mask 2, boa (bit 1) is spared and ahsapd (bit 2) may be killed.
bool killproc_protected(std::string_view command, unsigned release_mask)
{
    for (const Protected &p : kProtected)
        if (command.find(p.name) != std::string_view::npos &&
            (p.release_bit == 0 || (release_mask & p.release_bit) == 0))
            return true;
    return false;
}

// Rewrites every -R and -l value to target and level, and appends whichever flag is absent.
// Returns nullopt, meaning no restart is needed, only when the last -R and -l seen already held
// the wanted values.
std::optional<std::vector<std::string>> syslog_arguments(const std::vector<std::string> &args,
                                                         const std::string &target, int level)
{
    std::vector<std::string> out = args;
    bool target_ok = false, have_target = false, level_ok = false, have_level = false;
    const std::string wanted_level = std::to_string(level);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == "-R" && i + 1 < out.size()) {
            have_target = true;
            target_ok = out[i + 1] == target;
            out[i + 1] = target;
            ++i;
        } else if (out[i] == "-l" && i + 1 < out.size()) {
            have_level = true;
            std::printf("cur_level: %s, expect %d\n", out[i + 1].c_str(), level);
            level_ok = out[i + 1] == wanted_level;
            out[i + 1] = wanted_level;
            ++i;
        }
    }
    if (target_ok && level_ok) return std::nullopt;
    if (!have_target) {
        out.push_back("-R");
        out.push_back(target);
    }
    if (!have_level) {
        out.push_back("-l");
        out.push_back(wanted_level);
    }
    return out;
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

int cmd_killproc(unsigned int release_mask)
{
    // All pids are collected and the directory is closed before anything is killed, so the list is
    // a snapshot.
    DIR *dir = ::opendir(files().proc.c_str());
    if (dir == nullptr) {
        std::printf("[%s] cannot read the process list\n", __func__);
        return -1;
    }
    const int self = static_cast<int>(::getpid());
    std::vector<int> pids;
    while (const dirent *d = ::readdir(dir)) {
        const auto pid = parse_u64(d->d_name);
        if (pid && ufc_pid_valid(static_cast<long long>(*pid)))
            pids.push_back(static_cast<int>(*pid));
    }
    ::closedir(dir);

    int killed = 0;
    for (int pid : pids) {
        // Never init, the caller, or anything but one real process (no groups, no "all").
        if (pid <= 1 || pid == self) continue;
        const auto args = arguments_of(pid);
        if (!args || args->empty() || (*args)[0].empty()) continue; // a kernel thread or gone
        // The command as "ps" shows it: its first word.
        const std::string &first = (*args)[0];
        // Only argv[0] up to its first space is matched; e.g. "/bin/sh -c x" in one argument gives
        // "/bin/sh".
        const std::string command = first.substr(0, first.find(' '));
        if (killproc_protected(command, release_mask)) continue;
        std::printf("[%s] kill -9 %d (%s)\n", __func__, pid, command.c_str());
        if (::kill(pid, SIGKILL) == 0) ++killed;
    }
    // Returns the number of SIGKILLs delivered; -1 means only that the process list could not be
    // opened.
    return killed;
}

int _try_restart_daemon_with_remote_logging(int pid, int type, int *daemon_kind)
{
    const std::string target = "127.0.0.1:514";
    // Type 1 gives level 6, type 2 gives 3, and anything else gives 7.
    const int level = type == 1 ? 6 : type == 2 ? 3 : 7;
    std::printf("log srv:%s, log level:%d\n", target.c_str(), level);
    // A null daemon_kind counts as kind 0, which changes only the name printed in messages.
    const int kind = daemon_kind != nullptr ? *daemon_kind : 0;
    const char *name = kind == 2 ? "slogd" : "syslogd";

    if (pid != 0) {
        // A pid that is not running syslogd or slogd is neither read nor killed, and control falls
        // through to the start path below.
        const bool ours = is_running(pid, "syslogd") || is_running(pid, "slogd");
        const auto args = ours ? arguments_of(pid) : std::nullopt;
        if (args && !args->empty()) {
            // argv[0] is dropped before the check. The replacement is always started as
            // /bin/syslogd with the rebuilt arguments, even when it was slogd.
            const std::vector<std::string> given(args->begin() + 1, args->end());
            const auto rebuilt = syslog_arguments(given, target, level);
            if (!rebuilt) {
                std::printf(" %s pid %d is good!\n", name, pid);
                return 1;
            }
            ::kill(pid, SIGKILL);
            // The daemon's own arguments go to the new one as they are: no shell sees them.
            std::vector<const char *> argv{kSyslogd};
            for (const std::string &a : *rebuilt) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            ufc_run_argv(argv.data(), 0);
            return 1;
        }
        // Its command line cannot be read: it is treated as gone.
        if (ours) ::kill(pid, SIGKILL);
    }
    // If /bin/slogd exists, nothing is started and 0 is returned. Otherwise syslogd starts with
    // the target, the level and -s 40, and daemon_kind is set to 1.
    if (platapi_isFileExist(kSlogd)) return 0;
    if (!platapi_isFileExist(kSyslogd)) {
        std::printf("ERROR: no syslog daemon file exsit\n");
        return 0;
    }
    const std::string level_text = std::to_string(level);
    const char *const argv[] = {kSyslogd, "-R", target.c_str(), "-l", level_text.c_str(),
                                "-s",     "40", nullptr};
    ufc_run_argv(argv, 0);
    if (daemon_kind != nullptr) *daemon_kind = 1;
    std::printf("syslogd newly started!\n");
    return 1;
}

// Signals the running udhcpd and copies whole records from the lease file it writes into buf, up
// to max.
int platapi_sys_get_dhcpd_lease_info(dhcpd_lease_record *buf, int max, int *n)
{
    if (n != nullptr) *n = 0;
    if (buf == nullptr || n == nullptr || max <= 0) return -1;
    int pid = 0;
    // Only a DHCP server that really runs is asked, by its own signal for the lease dump.
    if (ufc_read_pid_file(files().udhcpd_pid.c_str(), &pid) != 0 || !is_running(pid, "udhcpd")) {
        std::printf("[%s:%d] no DHCP server running\n", __func__, __LINE__);
        return -1;
    }
    struct stat before {};
    // The file's state before the signal lets the wait below tell a new dump from the old one.
    const bool had_file = ::stat(files().leases.c_str(), &before) == 0;
    if (::kill(pid, SIGUSR1) != 0) return -1;
    // The server writes the file from its loop: wait a little for the new one.
    for (int i = 0; i < 30; ++i) {
        struct stat now {};
        if (::stat(files().leases.c_str(), &now) == 0 &&
            (!had_file || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
             now.st_mtim.tv_nsec != before.st_mtim.tv_nsec || now.st_size != before.st_size))
            break;
        ::usleep(10 * 1000);
    }
    const auto data = read_file(files().leases, 4 << 20);
    // A size that is not a whole number of DHCPD_LEASE_RECORD_SIZE records is rejected. With four
    // records on file and max 2, only two are copied.
    if (!data || data->size() % DHCPD_LEASE_RECORD_SIZE != 0) {
        std::printf("[%s:%d] unreadable lease file\n", __func__, __LINE__);
        return -1;
    }
    const std::size_t records =
        std::min<std::size_t>(data->size() / DHCPD_LEASE_RECORD_SIZE, static_cast<std::size_t>(max));
    std::memcpy(buf, data->data(), records * DHCPD_LEASE_RECORD_SIZE);
    *n = static_cast<int>(records);
    return 0;
}

} // extern "C"
