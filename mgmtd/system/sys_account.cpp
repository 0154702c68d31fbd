// Access to the router: the administrator account and remote web access.
#include "system/system_ops.h"

#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mgmtd_ubus.h"
#include "core/mib.h"
#include "core/text.h"

#include <apmib.h>
#include <libkit.h>

#include <cstring>
#include <string_view>

namespace {

// Both bounds are inclusive. An 8-byte password passes, as does a 30-byte one, while 7 or 31 bytes
// is rejected. The log message in the user setter spells out 8 and 30, so it must change along
// with these.
constexpr std::size_t kPasswordMin = 8;
constexpr std::size_t kPasswordMax = 30;

// Replaces the administrator password after checking the account name and the old password.
int setAccountPassword(std::string_view account, std::string_view old_passwd,
                       std::string_view new_passwd)
{
    // The buffer is zero-filled and sized to the MIB field. A failed read and a name mismatch both
    // end in the same log line and -1. No error code is set here.
    char stored_account[APMIB_SIZEOF_MIB_USER_NAME] = {};
    if (!apmib_get(MIB_USER_NAME, stored_account) || mgmtd::text_of(stored_account) != account) {
        MGMTD_ERR("username is not correct!");
        return -1;
    }
    // The stored password is read only after the account name has matched, so a wrong name never
    // reaches the password check.
    char stored[APMIB_SIZEOF_MIB_USER_PASSWORD] = {};
    if (!apmib_get(MIB_USER_PASSWORD, stored)) {
        MGMTD_ERR("Get user password from MIB database failed.");
        return -1;
    }
    // When the caller is on the first-login path, it passes the stored password itself as
    // `old_passwd`, so this comparison always succeeds there.
    if (mgmtd::text_of(stored) != old_passwd) {
        MGMTD_ERR("old password is not correct!");
        return -1;
    }
    // The new password is copied into a zeroed buffer of the MIB field size before apmib_set. Its
    // length has already been held to 8 to 30 bytes by the caller.
    char next[APMIB_SIZEOF_MIB_USER_PASSWORD] = {};
    mgmtd::copy_text(next, new_passwd);
    // This changes the value only, while the caller's apmib_update performs the commit. A failure
    // here means the caller returns before any commit.
    if (!apmib_set(MIB_USER_PASSWORD, next)) {
        MGMTD_ERR("Set user password to MIB database failed.");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// If either pointer is null, the function returns -1 without touching `*err_code`. After that
// check, the error code starts as NONE and changes only on a read failure.
int pltfm_system_mgmt_user_get(int32_t *err_code, mgmt_user_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    *err_code = MGMTD_ERR_NONE;
    int first_login = 0;
    char account[APMIB_SIZEOF_MIB_USER_NAME] = {};
    // The reads short-circuit. If the first-login flag cannot be read, the name is not read, and
    // both failures report MGMTD_ERR_READ.
    if (!mgmtd::mib_get_int(MIB_IS_FIRST_LOGIN, first_login) || !apmib_get(MIB_USER_NAME, account)) {
        MGMTD_ERR("Get the admin account failed!");
        *err_code = MGMTD_ERR_READ;
        return -1;
    }
    // A flag of 0 means a password has already been set. For example, a fresh device with the flag
    // at 1 reports `is_set_passwd` 0.
    info->is_set_passwd = first_login == 0;
    mgmtd::copy_text(info->account, mgmtd::text_of(account));
    info->is_provide_passwd = 0; // the password is never handed out
    return 0;
}

// The steps run in order: read the flag and the stored password, verify the old password or clear
// the first-login flag, check the length, replace the password, and then commit. Read failures
// here are reported as MGMTD_ERR_WRITE, not READ.
int pltfm_system_mgmt_user_set(int32_t *err_code, mgmt_user_cfg *cfg)
{
    if (err_code == nullptr || cfg == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    *err_code = MGMTD_ERR_NONE;
    int first_login = 0;
    if (!mgmtd::mib_get_int(MIB_IS_FIRST_LOGIN, first_login)) {
        MGMTD_ERR("Get first login flag from MIB database error!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    char stored[APMIB_SIZEOF_MIB_USER_PASSWORD] = {};
    if (!apmib_get(MIB_USER_PASSWORD, stored)) {
        MGMTD_ERR("Get user password from MIB database error!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    // The client's old password counts only after the first login. On the first login, it is
    // replaced below.
    std::string_view old_passwd = mgmtd::text_of(cfg->old_passwd);
    if (first_login != 0) {
        // The first password needs no old one.
        if (!mgmtd::mib_set_int(MIB_IS_FIRST_LOGIN, 0)) {
            MGMTD_ERR("Clear first login flag failed!");
            *err_code = MGMTD_ERR_WRITE;
            return -1;
        }
        // Using the stored password as the "old" one lets setAccountPassword's old-password
        // comparison pass without the client knowing it. The account name is still checked there.
        old_passwd = mgmtd::text_of(stored);
    } else if (old_passwd != mgmtd::text_of(stored)) {
        MGMTD_ERR("old password is not correct!");
        *err_code = MGMTD_ERR_OLD_PASSWD;
        return -1;
    }
    const std::string_view new_passwd = mgmtd::text_of(cfg->passwd);
    // The length is counted in bytes of the string, not characters. For example, "abc12345" (8
    // bytes) passes, while "abc1234" (7 bytes) returns -1.
    if (new_passwd.size() < kPasswordMin || new_passwd.size() > kPasswordMax) {
        MGMTD_ERR("the length of new password (%d) need to be between 8 and 30!",
                  static_cast<int>(new_passwd.size()));
        return -1;
    }
    // This also compares `cfg->account` with the stored account name, so a wrong account fails
    // here even on the first login.
    if (setAccountPassword(mgmtd::text_of(cfg->account), old_passwd, new_passwd) != 0)
        return -1;
    // The commit covers both the new password and the first-login flag cleared above. Neither is
    // committed if any earlier step returned.
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit the admin password failed!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    return 0;
}

// This is the timer callback armed by the remote-access setter, and it does nothing when given a
// null timeout. It runs `sysconf firewall` with a trailing `&`, so under a shell it returns
// without waiting for the command.
void restart_remoteAccess_timer(struct uloop_timeout *timeout)
{
    if (timeout == nullptr)
        return;
    mgmtd::TimerBlock block = mgmtd::adopt_timer(timeout);
    MGMTD_INFO("Restart remoteAccess...");
    ufc_do_system("sysconf firewall &");
}

// If either pointer is null, the function returns -1 without touching `*err_code`. The error code
// is set to NONE only after both reads succeed.
int pltfm_system_remoteAccess_get(int32_t *err_code, remote_access_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    int enabled = 0, port = 0;
    if (!mgmtd::mib_get_int(MIB_WEB_WAN_ACCESS_ENABLED, enabled)) {
        MGMTD_ERR("Failed to get remoteAccess enable!");
        *err_code = MGMTD_ERR_READ;
        return -1;
    }
    if (!mgmtd::mib_get_int(MIB_WEB_WAN_ACCESS_PORT, port)) {
        MGMTD_ERR("Failed to get remoteAccess port!");
        *err_code = MGMTD_ERR_READ;
        return -1;
    }
    // `enable` is true only for a stored value of exactly 1. The port is reported whether or not
    // access is enabled.
    info->enable = enabled == 1;
    info->port = port;
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

// The enable flag is written before the port is checked. The port is validated and stored only
// when enabling, so switching off keeps the previous port.
int pltfm_system_remoteAccess_set(int32_t *err_code, remote_access_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    if (!mgmtd::mib_set_int(MIB_WEB_WAN_ACCESS_ENABLED, info->enable ? 1 : 0)) {
        MGMTD_ERR("Failed to set remoteAccess enable!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    if (info->enable) {
        // The range is inclusive: ports 1 and 65535 pass, while 0 and 65536 give
        // MGMTD_ERR_INVALID_PARAM.
        if (info->port < 1 || info->port > 65535) {
            MGMTD_ERR("Invalid wan access port: %d", info->port);
            *err_code = MGMTD_ERR_INVALID_PARAM;
            return -1;
        }
        if (!mgmtd::mib_set_int(MIB_WEB_WAN_ACCESS_PORT, info->port)) {
            MGMTD_ERR("Failed to set remoteAccess port!");
            *err_code = MGMTD_ERR_WRITE;
            return -1;
        }
    }
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit remoteAccess settings failed!");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    *err_code = MGMTD_ERR_NONE;
    // The timer is armed only after a successful commit, 1000 ms later, so the caller can reply
    // before the restart callback runs.
    mgmtd_set_timer(restart_remoteAccess_timer, 1000, nullptr);
    return 0;
}

} // extern "C"
