// Time operations: NTP settings and the time zone (/etc/TZ), the router's clock when NTP is off,
// the DST rule settings, and the NTP client.
#include "system/system_ops.h"

#include "core/file.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"
#include "core/mib.h"
#include "core/probe.h"
#include "core/text.h"
#include "system/timezone.h"

#include <apmib.h>
#include <libkit.h>
#include <plat_sysutil.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

constexpr const char *kTzFile = "/etc/TZ";
constexpr const char *kNtpPidFile = "/var/run/ntp_inet.pid";
constexpr const char *kNtpProgram = "/bin/ntp_inet";
constexpr const char *kNtpName = "ntp_inet";
// Both markers are removed on every stop of the NTP client.
constexpr const char *kSyncMarkers[] = {"/tmp/forbid_sync_time", "/tmp/already_sync_time"};
// Four polls of 30 ms each give the client up to 120 ms to exit after SIGTERM before SIGKILL is
// sent.
constexpr int kStopPolls = 4;
constexpr useconds_t kStopPollUs = 30 * 1000;

// Writes the rule of a time-zone index to /etc/TZ (and its offset to the store).
bool write_tz_file(int index)
{
    const char *rule = get_timezone_string(index);
    mgmtd::File f = mgmtd::open_file(kTzFile, "w");
    // The file is released before fclose so that a close error is checked and the handle is not
    // closed a second time.
    if (!f || std::fprintf(f.get(), "%s\n", rule) < 0 || std::fclose(f.release()) != 0) {
        MGMTD_ERR("Can not write %s", kTzFile);
        return false;
    }
    return true;
}

// Reads a local date and time "YYYY-MM-DD HH:MM:SS" (or with 'T' between date and time);
// false unless the whole text is such a time.
bool parse_local_time(const char *text, std::tm &tm)
{
    // The copy is bounded to 63 characters; the 'T' form is turned into the space form before
    // parsing.
    std::array<char, 64> copy{};
    mgmtd::copy_text(copy, text);
    if (char *t = std::strchr(copy.data(), 'T'))
        *t = ' ';
    tm = std::tm{};
    const char *end = ::strptime(copy.data(), "%Y-%m-%d %H:%M:%S", &tm);
    if (end == nullptr)
        return false;
    // Trailing white space is accepted, while any other text after the seconds makes the parse
    // fail.
    while (std::isspace(static_cast<unsigned char>(*end)))
        end++;
    return *end == '\0';
}

// Sets the router's clock to a local time read by parse_local_time().
bool set_clock(std::tm tm)
{
    // -1 lets mktime work out whether DST applies at that local time.
    tm.tm_isdst = -1;
    const time_t when = plat_mktime(&tm);
    timeval tv{when, 0};
    if (when == static_cast<time_t>(-1) || plat_settimeofday(&tv) != 0) {
        MGMTD_ERR("set timestamp error!");
        return false;
    }
    return true;
}

template <std::size_t N>
bool get_text(int id, char (&buf)[N])
{
    return apmib_get(id, buf) != 0;
}

// The NTP server to use: the first one when set, else the second (read only while the server
// id is non-zero).
void configured_servers(char (&srv1)[APMIB_SIZEOF_MIB_NTP_SERVER_IP1],
                        char (&srv2)[APMIB_SIZEOF_MIB_NTP_SERVER_IP2])
{
    int server_id = 0;
    mgmtd::mib_get_int(MIB_NTP_SERVER_ID, server_id);
    if (server_id != 0)
        get_text(MIB_NTP_SERVER_IP2, srv2);
    get_text(MIB_NTP_SERVER_IP1, srv1);
}

bool commit(const char *what)
{
    if (apmib_update(4))
        return true;
    MGMTD_ERR("Commit %s settings failed!", what);
    return false;
}

} // namespace

extern "C" {

// The DST times are filled only when DST is enabled, and otherwise keep the caller's values.
// cur_time and is_dst are left unchanged when the local time cannot be read.
int pltfm_system_ntp_get(int32_t *err_code, ntp_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    int ntp_enabled = 0, tz_index = 0, dst_enabled = 0;
    if (!mgmtd::mib_get_int(MIB_NTP_ENABLED, ntp_enabled)) {
        MGMTD_ERR("get ntp enable failed");
        return -1;
    }
    if (!mgmtd::mib_get_int(MIB_NTP_TIMEZONE_IDX, tz_index)) {
        MGMTD_ERR("get ntp timezoneidx failed");
        return -1;
    }
    char srv1[APMIB_SIZEOF_MIB_NTP_SERVER_IP1] = {};
    char srv2[APMIB_SIZEOF_MIB_NTP_SERVER_IP2] = {};
    configured_servers(srv1, srv2);
    if (!mgmtd::mib_get_int(MIB_DST_ENABLED, dst_enabled)) {
        MGMTD_ERR("get dst enable failed");
        return -1;
    }
    // The DST rule texts are read only when DST is enabled; a read failure then fails the whole
    // call.
    if (dst_enabled > 0) {
        char start[APMIB_SIZEOF_MIB_DST_START_TIME] = {};
        char end[APMIB_SIZEOF_MIB_DST_END_TIME] = {};
        if (!get_text(MIB_DST_START_TIME, start)) {
            MGMTD_ERR("get dst start time failed");
            return -1;
        }
        if (!get_text(MIB_DST_END_TIME, end)) {
            MGMTD_ERR("get dst end time failed");
            return -1;
        }
        mgmtd::copy_text(info->dst_start, mgmtd::text_of(start));
        mgmtd::copy_text(info->dst_end, mgmtd::text_of(end));
    }
    info->enable = ntp_enabled > 0;
    info->time_zone_idx = tz_index;
    mgmtd::copy_text(info->ntp_srv1, mgmtd::text_of(srv1));
    mgmtd::copy_text(info->ntp_srv2, mgmtd::text_of(srv2));
    info->dst_enable = dst_enabled > 0;

    const time_t now = plat_time(nullptr);
    std::tm local{};
    if (plat_localtime(&now, &local) != nullptr) {
        std::snprintf(info->cur_time, sizeof info->cur_time, "%d-%02d-%02dT%02d:%02d:%02d",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        info->is_dst = local.tm_isdst > 0;
    }
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

// Requests that must be refused (DST without NTP, a malformed time) are rejected before anything
// is written. With NTP on, the given zone and servers are stored; with it off, the stored zone is
// kept, falling back to 0.
int pltfm_system_ntp_set(int32_t *err_code, ntp_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    int tz_index = 0; // the index whose rule goes to /etc/TZ
    std::tm new_time{}; // the local time to set when NTP is off
    if (info->enable) {
        tz_index = info->time_zone_idx;
        const int server_id = 0;
        if (!mgmtd::mib_set_int(MIB_NTP_TIMEZONE_IDX, info->time_zone_idx)) {
            MGMTD_ERR("set timezone idx failed!");
            return -1;
        }
        if (!mgmtd::mib_set_int(MIB_NTP_SERVER_ID, server_id)) {
            MGMTD_ERR("set NTP_SERVER_ID failed");
            return -1;
        }
        if (!apmib_set(MIB_NTP_SERVER_IP1, info->ntp_srv1)) {
            MGMTD_ERR("set ntp server1 failed!");
            return -1;
        }
        if (!apmib_set(MIB_NTP_SERVER_IP2, info->ntp_srv2)) {
            MGMTD_ERR("set ntp server1 failed!");
            return -1;
        }
    } else {
        if (info->dst_enable == 1) {
            MGMTD_ERR("dst need NTP enable open!");
            *err_code = MGMTD_ERR_NTP_DISABLED;
            return -1;
        }
        if (!mgmtd::mib_get_int(MIB_NTP_TIMEZONE_IDX, tz_index)) {
            MGMTD_ERR("Failed to get cur ntp timeone");
            tz_index = 0;
        }
        // Checked before anything is written; set once the settings are.
        if (!parse_local_time(info->cur_time, new_time)) {
            MGMTD_ERR("Invalid time: %s", info->cur_time);
            *err_code = MGMTD_ERR_INVALID_PARAM;
            return -1;
        }
    }

    if (!mgmtd::mib_set_int(MIB_NTP_ENABLED, info->enable ? 1 : 0)) {
        MGMTD_ERR("set ntp enable failed");
        return -1;
    }
    // DST_STATE is reset to 0 when DST is off or when its start or end differs from the stored
    // one; it is kept only when DST stays on with the same rule.
    bool changed = true;
    if (info->dst_enable) {
        char last_start[APMIB_SIZEOF_MIB_DST_START_TIME] = {};
        char last_end[APMIB_SIZEOF_MIB_DST_END_TIME] = {};
        if (!get_text(MIB_DST_START_TIME, last_start) || !get_text(MIB_DST_END_TIME, last_end)) {
            MGMTD_ERR("get dst last start or end time failed");
            return -1;
        }
        changed = mgmtd::text_of(last_start) != mgmtd::text_of(info->dst_start) ||
                  mgmtd::text_of(last_end) != mgmtd::text_of(info->dst_end);
        if (!apmib_set(MIB_DST_START_TIME, info->dst_start)) {
            MGMTD_ERR("set dst start time failed");
            return -1;
        }
        if (!apmib_set(MIB_DST_END_TIME, info->dst_end)) {
            MGMTD_ERR("set dst end time failed");
            return -1;
        }
    }
    if (changed && !mgmtd::mib_set_int(MIB_DST_STATE, 0)) {
        MGMTD_ERR("set dst state failed");
        return -1;
    }
    if (!mgmtd::mib_set_int(MIB_DST_ENABLED, info->dst_enable ? 1 : 0)) {
        MGMTD_ERR("set dst enable failed");
        return -1;
    }

    // Clock and time zone last, so that a refused request leaves the router's time alone;
    // committed before the client and taskd's DST rule start again: both read the store.
    if (!info->enable && !set_clock(new_time))
        return -1;
    // /etc/TZ is written in both branches, and the commit follows it.
    if (!write_tz_file(tz_index) || !commit("NTP"))
        return -1;
    *err_code = MGMTD_ERR_NONE;
    // The client is stopped on every set; it is started again only when NTP is enabled.
    ntp_plat_stop_service();
    if (info->enable)
        ntp_plat_start_service();
    return 0;
}

// The checks run in order: enabled, then network "up", then restart. A disabled NTP is reported
// before a down network.
int pltfm_system_ntp_restart(int32_t *err_code)
{
    if (err_code == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    char net[8] = {};
    get_net_status(net, sizeof net);
    int enabled = 0;
    if (!mgmtd::mib_get_int(MIB_NTP_ENABLED, enabled)) {
        MGMTD_ERR("get ntp enable failed");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    if (enabled == 0) {
        *err_code = MGMTD_ERR_NTP_DISABLED;
        return -1;
    }
    if (std::strcmp(net, "up") != 0) {
        *err_code = MGMTD_ERR_NETWORK_DOWN;
        return -1;
    }
    // ntp_plat_start_service returns 1 when nothing or a successful run happened; only a negative
    // run_program result makes it negative (1 | -1 = -1).
    if (ntp_plat_stop_service() < 0 || ntp_plat_start_service() < 0) {
        MGMTD_ERR("stop ntp failed!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

int ntp_plat_stop_service(void)
{
    for (const char *marker : kSyncMarkers)
        if (ufc_is_file_exist(marker))
            ufc_do_system("rm %s", marker);

    const int pid = read_pid(kNtpPidFile);
    // No pid, or an invalid one, means there is nothing to stop, and this counts as success.
    if (pid < 1)
        return 0;
    // A pid file left from an earlier run may name another process by now.
    char name[64] = {};
    if (get_process_name(pid, name, sizeof name) != 0 || std::strcmp(name, kNtpName) != 0)
        return 0;
    if (::kill(pid, SIGTERM) != 0) {
        MGMTD_ERR("Could not kill NTP's pid '%d'", pid);
        return -1;
    }
    for (int i = 0; i < kStopPolls; i++) {
        if (find_pid_by_name(kNtpName) < 1)
            return 0;
        ::usleep(kStopPollUs);
    }
    // A failed SIGKILL is only an error while a process of that name is still found.
    if (::kill(pid, SIGKILL) != 0 && find_pid_by_name(kNtpName) >= 1) {
        MGMTD_ERR("Could not kill NTP's pid '%d'", pid);
        return -1;
    }
    return 0;
}

int ntp_plat_start_service(void)
{
    // Stays 1 when NTP is off or no server is set; in every case taskd's DST rule is reloaded.
    int result = 1;
    int enabled = 0;
    if (mgmtd::mib_get_int(MIB_NTP_ENABLED, enabled) && enabled == 1) {
        int tz_index = 0;
        if (mgmtd::mib_get_int(MIB_NTP_TIMEZONE_IDX, tz_index) && write_tz_file(tz_index))
            ntp_set_tz_to_kernel(kTzFile);
        char srv1[APMIB_SIZEOF_MIB_NTP_SERVER_IP1] = {};
        char srv2[APMIB_SIZEOF_MIB_NTP_SERVER_IP2] = {};
        configured_servers(srv1, srv2);
        // The first server wins, the second is used only when the first is empty, and with neither
        // set no client is started.
        const char *server = srv1[0] != '\0' ? srv1 : srv2[0] != '\0' ? srv2 : nullptr;
        if (server != nullptr) // the server name goes to the client as one argument
            result |= run_program(kNtpProgram, 2, 0, "-x", server);
    }
    ufc_do_system("ubus call taskd.dst reload > /dev/null 2>&1");
    return result;
}

} // extern "C"
