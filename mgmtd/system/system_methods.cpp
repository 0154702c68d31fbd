// Handlers of the `system` methods: argument parsing and checks, the platform operation of the
// method's slot, and the reply. Credentials cross the bus only as encrypted strings.
#include "system/system_methods.h"

#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"
#include "core/pltfm_ops.h"
#include "core/reply.h"
#include "core/text.h"
#include "system/system_helpers.h"
#include "system/system_policies.h"
#include "system/system_records.h"

#include <libkit.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

namespace policy = mgmtd::system_policy;
using mgmtd::reply_loading;
using mgmtd::reply_plain;
using mgmtd::ReplyData;

// Loading times, in seconds, sent in replies. The reboot value is also the loadingTime that
// restoreDefault reports.
constexpr int32_t kRebootLoading = 60;
constexpr int32_t kModeLoading = 30;
constexpr int32_t kScheduleLoading = 2;
constexpr int32_t kNtpRestartLoading = 1;
constexpr std::size_t kEncryptedPasswdMax = 128; // hex characters of an incoming password

// Deleter for text the platform hands back as heap memory. The devinfo handler wraps the feature
// JSON with it, so that text is freed on every return path.
struct FreeText {
    void operator()(char *p) const noexcept { std::free(p); }
};

// Every handler reaches the platform through this. The pointer from mgmtd_pltfm_ops() is
// dereferenced without a null check.
const pltfm_ops_t &ops()
{
    return *mgmtd_pltfm_ops();
}

// The handlers that are called with all five arguments check them first.
bool have_call_args(const ubus_context *ctx, const ubus_object *obj, const ubus_request_data *req,
                    const char *method, const blob_attr *msg)
{
    // When any argument is null, the caller returns -1 without sending a reply. This also turns
    // away calls that have no message blob, even from getters that read no arguments.
    if (ctx != nullptr && obj != nullptr && req != nullptr && method != nullptr && msg != nullptr)
        return true;
    MGMTD_ERR("There is a null pointer!");
    return false;
}

// N ties the policy array and the slot array to one size, so tables of different lengths do not
// compile. The result is true only when blobmsg_parse returns 0.
template <std::size_t N>
bool parse(const blobmsg_policy (&pol)[N], blob_attr *(&tb)[N], blob_attr *msg)
{
    return blobmsg_parse(pol, static_cast<int>(N), tb, blob_data(msg), blob_len(msg)) == 0;
}

// The code an operation left, or the method's default when it left none.
int code_or(int32_t code, int fallback)
{
    // Example: if a platform call fails and leaves code at MGMTD_ERR_NONE, the reply carries the
    // fallback, such as MGMTD_ERR_WRITE. If the call set its own code, the reply carries that
    // code.
    return code != MGMTD_ERR_NONE ? code : fallback;
}

bool get_bool(blob_attr *attr)
{
    // The flag is read as the u8 payload, and any non-zero byte counts as true.
    return blobmsg_get_u8(attr) != 0;
}

// Decrypts an encrypted credential string (at most 128 hex characters are taken) into a
// record field; false when it is no valid credential or does not fit.
template <std::size_t N>
bool decrypt_credential(blob_attr *attr, char (&field)[N])
{
    // hex has room for 128 characters plus the terminator. copy_text is capped at
    // kEncryptedPasswdMax, so the hex text passed on fits that array.
    std::array<char, kEncryptedPasswdMax + 1> hex{};
    mgmtd::copy_text(hex, blobmsg_get_string(attr), kEncryptedPasswdMax);
    const std::string_view text = mgmtd::text_of(hex);
    // Only a zero return counts as success. N, the whole size of the clear-text field, is given as
    // the output limit.
    return uf_aes_decrypt_str(text.data(), static_cast<int>(text.size()), field, N) == 0;
}

// Parses `dst_info` into the record; 0 or the error code to answer.
int system_ntp_dst_handler(blob_attr *table, ntp_info &info)
{
    // tb must start zeroed. The parse is skipped for an empty table, and every slot must then read
    // as absent.
    blob_attr *tb[policy::DST_MAX] = {};
    // An empty table has no members (and so no dst_enable); it is not a malformed one.
    if (blobmsg_data_len(table) != 0 &&
        blobmsg_parse(policy::dst_info, policy::DST_MAX, tb, blobmsg_data(table),
                      blobmsg_data_len(table)) != 0) {
        MGMTD_ERR("blob parse failed!");
        return MGMTD_ERR_WRITE;
    }
    // Example: an empty dst_info {} passes the parse step but is answered here with
    // MGMTD_ERR_MISSING_PARAM.
    if (tb[policy::DST_ENABLE] == nullptr) {
        MGMTD_ERR("parameter missing: %s", "dst_enable");
        return MGMTD_ERR_MISSING_PARAM;
    }
    info.dst_enable = get_bool(tb[policy::DST_ENABLE]);
    // Start and end times are read only when DST is on. When it is off, dst_start and dst_end keep
    // whatever the caller's record held, which is zero from info{} in the ntp set handler.
    if (info.dst_enable) {
        if (tb[policy::DST_START] == nullptr || tb[policy::DST_END] == nullptr) {
            MGMTD_ERR("parameter missing: %s or %s", "sTime", "eTime");
            return MGMTD_ERR_MISSING_PARAM;
        }
        mgmtd::copy_text(info.dst_start, blobmsg_get_string(tb[policy::DST_START]));
        mgmtd::copy_text(info.dst_end, blobmsg_get_string(tb[policy::DST_END]));
    }
    return MGMTD_ERR_NONE;
}

} // namespace

extern "C" {

int mgmtd_system_reboot(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                        const char *, struct blob_attr *)
{
    // Reboot reads no arguments and does not call have_call_args. A platform failure answers
    // MGMTD_ERR_PARSE, and success answers with a 60-second loading time.
    if (ops().system_reboot() < 0) {
        MGMTD_ERR("Platform System reboot failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    return reply_loading(ctx, req, kRebootLoading, MGMTD_ERR_NONE);
}

int mgmtd_system_devinfo_get(struct ubus_context *ctx, struct ubus_object *,
                             struct ubus_request_data *req, const char *, struct blob_attr *)
{
    devinfo info{};
    char *features_raw = nullptr;
    // The platform may return a heap-allocated feature text. It is wrapped before rc is tested, so
    // the failure return frees it too.
    const int rc = ops().system_devinfo_get(&info, &features_raw);
    const std::unique_ptr<char, FreeText> features(features_raw);
    if (rc < 0) {
        MGMTD_ERR("Platform system devinfo get failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    ReplyData data;
    data.add_string("modelName", info.model_name);
    data.add_string("deviceModel", info.device_model);
    data.add_string("softwareVersion", info.software_version);
    data.add_string("hardwareVersion", info.hardware_version);
    data.add_string("serialNumber", info.serial_number);
    data.add_string("lanMac", info.lan_mac);
    data.add_string("wanMac", info.wan_mac);
    blobmsg_add_u64(data.buf(), "uptime", static_cast<uint64_t>(info.uptime));
    data.add_bool("webDone", info.web_done);
    // preInfo nests isFirstLogin, language, the multiLanguage array and meshRole. The array is
    // closed before the table, in the reverse order of opening, on the same buffer.
    void *pre = blobmsg_open_table(data.buf(), "preInfo");
    data.add_bool("isFirstLogin", info.is_first_login);
    data.add_string("language", info.language);
    void *languages = blobmsg_open_array(data.buf(), "multiLanguage");
    // Entries whose first character is the terminator are skipped, so the array lists only the
    // languages that are set.
    for (const auto &language : info.multi_language)
        if (language[0] != '\0')
            blobmsg_add_string(data.buf(), nullptr, language);
    blobmsg_close_array(data.buf(), languages);
    data.add_int("meshRole", info.mesh_role);
    blobmsg_close_table(data.buf(), pre);
    // featureSupport is added after preInfo is closed, so it sits at the top level of the reply. A
    // null or non-object feature text gives an empty table.
    mgmtd_system_featuresupport_add(data.buf(), features.get());
    return data.send(ctx, req, MGMTD_ERR_NONE);
}

int mgmtd_system_ntp_get(struct ubus_context *ctx, struct ubus_object *obj,
                         struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    ntp_info info{};
    int32_t code = MGMTD_ERR_NONE;
    // code is passed in for the platform to fill. On success, whatever it left there becomes the
    // reply's status.
    if (ops().system_ntp_get(&code, &info) < 0) {
        MGMTD_ERR("Platform system ntp get failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    ReplyData data;
    data.add_bool("enable", info.enable);
    data.add_int("timeZoneIdx", info.time_zone_idx);
    data.add_string("ntpSrv1", info.ntp_srv1);
    data.add_string("ntpSrv2", info.ntp_srv2);
    data.add_string("curTime", info.cur_time);
    data.add_bool("isDst", info.is_dst);
    // The dst_info table mirrors the layout that the ntp set handler parses, with dst_enable,
    // sTime and eTime.
    void *dst = blobmsg_open_table(data.buf(), "dst_info");
    data.add_bool("dst_enable", info.dst_enable);
    data.add_string("sTime", info.dst_start);
    data.add_string("eTime", info.dst_end);
    blobmsg_close_table(data.buf(), dst);
    return data.send(ctx, req, code);
}

int mgmtd_system_ntp_set(struct ubus_context *ctx, struct ubus_object *obj,
                         struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    blob_attr *tb[policy::NTP_MAX] = {};
    // In this method, a malformed message is answered with MGMTD_ERR_WRITE.
    if (!parse(policy::ntp_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_WRITE);
    }
    if (tb[policy::NTP_ENABLE] == nullptr) {
        MGMTD_ERR("parm miss ntp enable!");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    ntp_info info{};
    info.enable = get_bool(tb[policy::NTP_ENABLE]);
    // With NTP on, the time-zone index and the first server are required and the second server is
    // optional. With NTP off, only curTime is required. The other branch's fields stay zeroed from
    // info{}.
    if (info.enable) {
        if (tb[policy::NTP_TZ_IDX] == nullptr || tb[policy::NTP_SRV1] == nullptr)
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        info.time_zone_idx = static_cast<int32_t>(blobmsg_get_u32(tb[policy::NTP_TZ_IDX]));
        mgmtd::copy_text(info.ntp_srv1, blobmsg_get_string(tb[policy::NTP_SRV1]));
        if (tb[policy::NTP_SRV2] != nullptr)
            mgmtd::copy_text(info.ntp_srv2, blobmsg_get_string(tb[policy::NTP_SRV2]));
    } else {
        if (tb[policy::NTP_CUR_TIME] == nullptr) {
            MGMTD_ERR("parm miss %s!", "curTime");
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
        mgmtd::copy_text(info.cur_time, blobmsg_get_string(tb[policy::NTP_CUR_TIME]));
    }
    // dst_info is checked only after the branch above. A request missing both curTime and dst_info
    // therefore reports curTime.
    if (tb[policy::NTP_DST_INFO] == nullptr) {
        MGMTD_ERR("parameter missing: %s!", "dst_info");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    // The DST handler writes into the same info record and returns its own error code, which is
    // answered here unchanged.
    if (const int code = system_ntp_dst_handler(tb[policy::NTP_DST_INFO], info);
        code != MGMTD_ERR_NONE) {
        MGMTD_ERR("parse dst_info cfg failed!");
        return reply_plain(ctx, req, code);
    }
    int32_t code = MGMTD_ERR_NONE;
    if (ops().system_ntp_set(&code, &info) < 0) {
        MGMTD_ERR("Platform system ntp set failed!");
        // The platform's code is used when it set one; otherwise the answer is MGMTD_ERR_WRITE.
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_WRITE));
    }
    // The loading time is 1 when NTP was enabled and 0 when the clock was set by hand.
    return reply_loading(ctx, req, info.enable ? 1 : 0, MGMTD_ERR_NONE);
}

int mgmtd_system_ntp_restart(struct ubus_context *ctx, struct ubus_object *obj,
                             struct ubus_request_data *req, const char *method,
                             struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    int32_t code = MGMTD_ERR_NONE;
    // Restart sends nothing but the code slot. A failure answers with the platform's code, or
    // MGMTD_ERR_WRITE when it left none.
    if (ops().system_ntp_restart(&code) < 0) {
        MGMTD_ERR("Platform System ntp restart failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_WRITE));
    }
    return reply_loading(ctx, req, kNtpRestartLoading, MGMTD_ERR_NONE);
}

int mgmtd_system_restore_default(struct ubus_context *ctx, struct ubus_object *,
                                 struct ubus_request_data *req, const char *, struct blob_attr *)
{
    // 16 bytes hold a dotted IPv4 address of up to 15 characters plus its terminator. The platform
    // writes the LAN address into it.
    char lan_ip[16] = {};
    if (ops().system_restore_default(lan_ip) < 0) {
        MGMTD_ERR("Platform System restoreDefault failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    ReplyData data;
    // Instead of reply_loading, the reply is built by hand so it can carry reloadIp next to the
    // reboot loading time of 60.
    data.add_int("loadingTime", kRebootLoading);
    data.add_string("reloadIp", lan_ip);
    return data.send(ctx, req, MGMTD_ERR_NONE);
}

int mgmtd_system_upload(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                        const char *, struct blob_attr *msg)
{
    blob_attr *tb[policy::UPLOAD_MAX] = {};
    if (!parse(policy::upload_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    // type and name are both required. The log takes the missing member's name from the policy
    // table entry at the same index.
    for (int i : {policy::UPLOAD_TYPE, policy::UPLOAD_NAME}) {
        if (tb[i] == nullptr) {
            MGMTD_ERR("parameter missing: %s", policy::upload_set[i].name);
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
    }
    const int32_t type = static_cast<int32_t>(blobmsg_get_u32(tb[policy::UPLOAD_TYPE]));
    // Type 0 selects the configuration upload and 1 the firmware upload. Any other value is
    // rejected before the platform is called.
    if (type != 0 && type != 1) {
        MGMTD_ERR("upload type parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
    }
    upload_info upload{};
    mgmtd::copy_text(upload.name, blobmsg_get_string(tb[policy::UPLOAD_NAME]));
    int32_t code = MGMTD_ERR_NONE;
    const bool config = type == 0;
    const int rc = config ? ops().system_upload_cfg(&code, &upload)
                          : ops().system_upload_fw(&code, &upload);
    if (rc < 0) {
        MGMTD_ERR("%s", config ? "Platform upload cfg failed!" : "Platform upload fw failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_WRITE));
    }
    // On success the reply carries the platform's code as it stands, which need not be
    // MGMTD_ERR_NONE.
    return reply_plain(ctx, req, code);
}

int mgmtd_system_user_mgmt_get(struct ubus_context *ctx, struct ubus_object *,
                               struct ubus_request_data *req, const char *, struct blob_attr *)
{
    mgmt_user_info info{};
    int32_t code = MGMTD_ERR_NONE;
    if (ops().system_mgmt_user_get(&code, &info) < 0) {
        MGMTD_ERR("Platform mgmt user config get failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_READ));
    }
    // The password leaves only encrypted: two hex characters a byte.
    char encrypted[2 * sizeof info.passwd + 1] = {};
    // Encryption runs before any reply field is added, so a failure answers MGMTD_ERR_READ with no
    // partial data.
    if (info.is_provide_passwd) {
        const std::string_view clear = mgmtd::text_of(info.passwd);
        // Only the text up to the terminator is encrypted. sizeof encrypted, twice the passwd
        // field plus one, is the output limit.
        if (uf_aes_encrypt_str(clear.data(), static_cast<int>(clear.size()), encrypted,
                               sizeof encrypted) != 0) {
            MGMTD_ERR("Encrypt admin passwd failed!");
            return reply_plain(ctx, req, MGMTD_ERR_READ);
        }
    }
    ReplyData data;
    data.add_bool("isSetPasswd", info.is_set_passwd);
    data.add_string("account", info.account);
    data.add_bool("isProvidePasswd", info.is_provide_passwd);
    // passwd and updateCycle are sent only when isProvidePasswd is set. Otherwise encrypted stays
    // empty and unused.
    if (info.is_provide_passwd) {
        data.add_string("passwd", encrypted);
        data.add_int("updateCycle", info.update_cycle);
    }
    return data.send(ctx, req, code);
}

int mgmtd_system_user_mgmt_set(struct ubus_context *ctx, struct ubus_object *,
                               struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    blob_attr *tb[policy::USER_MAX] = {};
    // In this method, a malformed message is answered with MGMTD_ERR_READ.
    if (!parse(policy::user_account_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    for (int i : {policy::USER_ACCOUNT, policy::USER_PASSWD}) {
        if (tb[i] == nullptr) {
            MGMTD_ERR("parameter missing: %s", policy::user_account_set[i].name);
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
    }
    mgmt_user_cfg cfg{};
    mgmtd::copy_text(cfg.account, blobmsg_get_string(tb[policy::USER_ACCOUNT]));
    // The new password is decrypted straight into cfg.passwd. The old password is decrypted only
    // when it is sent; otherwise old_passwd stays zeroed.
    if (!decrypt_credential(tb[policy::USER_PASSWD], cfg.passwd)) {
        MGMTD_ERR("Invalid admin passwd!");
        return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
    }
    if (tb[policy::USER_OLD_PASSWD] != nullptr &&
        !decrypt_credential(tb[policy::USER_OLD_PASSWD], cfg.old_passwd)) {
        MGMTD_ERR("Invalid old admin passwd!");
        return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
    }
    // updateCycle is optional and stays 0 from cfg{} when absent.
    if (tb[policy::USER_UPDATE_CYCLE] != nullptr)
        cfg.update_cycle = static_cast<int32_t>(blobmsg_get_u32(tb[policy::USER_UPDATE_CYCLE]));
    int32_t code = MGMTD_ERR_NONE;
    if (ops().system_mgmt_user_set(&code, &cfg) < 0) {
        MGMTD_ERR("System mgmt user config failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_WRITE));
    }
    return reply_plain(ctx, req, code);
}

int mgmtd_system_mode_get(struct ubus_context *ctx, struct ubus_object *obj,
                          struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    int32_t mode = 0;
    // Mode get sends no code slot, so its failure is always MGMTD_ERR_READ and its success
    // MGMTD_ERR_NONE.
    if (ops().system_mode_get(&mode) < 0) {
        MGMTD_ERR("Platform system mode get failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    ReplyData data;
    data.add_int("mode", mode);
    return data.send(ctx, req, MGMTD_ERR_NONE);
}

int mgmtd_system_mode_set(struct ubus_context *ctx, struct ubus_object *obj,
                          struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    blob_attr *tb[policy::MODE_MAX] = {};
    if (!parse(policy::mode_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    if (tb[policy::MODE_MODE] == nullptr) {
        MGMTD_ERR("parameter missing: %s", "mode");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    const auto mode = static_cast<int32_t>(blobmsg_get_u32(tb[policy::MODE_MODE]));
    // Both outcomes answer with the 30-second loading time. Only the status differs:
    // MGMTD_ERR_WRITE on failure.
    if (ops().system_mode_set(mode) < 0) {
        MGMTD_ERR("Platform ntwk mode set failed!");
        return reply_loading(ctx, req, kModeLoading, MGMTD_ERR_WRITE);
    }
    return reply_loading(ctx, req, kModeLoading, MGMTD_ERR_NONE);
}

int mgmtd_system_timing_schdule_get(struct ubus_context *ctx, struct ubus_object *,
                                    struct ubus_request_data *req, const char *,
                                    struct blob_attr *msg)
{
    blob_attr *tb[policy::TS_GET_MAX] = {};
    if (!parse(policy::timing_schedule_get, tb, msg)) {
        MGMTD_ERR("Blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    // A missing type is answered with MGMTD_ERR_INVALID_PARAM rather than MGMTD_ERR_MISSING_PARAM.
    if (tb[policy::TS_GET_TYPE] == nullptr) {
        MGMTD_ERR("No type found!");
        return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
    }
    timing_schedule_info info{};
    // The type is narrowed to 8 bits before the platform fills the rest of info for that type.
    info.type = static_cast<uint8_t>(blobmsg_get_u32(tb[policy::TS_GET_TYPE]));
    if (ops().system_timing_schedule_get(&info) < 0) {
        MGMTD_ERR("Platform timing schedule get failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    // Seven digits, six commas and a terminator make 14 bytes, so all days fit in 16. The text is
    // built even when neverRepeat means it will not be sent.
    char days[16] = {};
    if (mgmtd_repeat_day_to_string(info.repeat_days, days, sizeof days) != 0) {
        MGMTD_ERR("convert repeat day fail!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    ReplyData data;
    data.add_int("type", info.type);
    data.add_bool("enable", info.enable);
    data.add_bool("neverRepeat", info.never_repeat);
    if (!info.never_repeat)
        data.add_string("repeatDay", days);
    data.add_string("startTime", info.start_time);
    data.add_string("endTime", info.end_time);
    // The reply status is the err_code the platform left in info, even after a successful call.
    return data.send(ctx, req, info.err_code);
}

int mgmtd_system_timing_schdule_set(struct ubus_context *ctx, struct ubus_object *,
                                    struct ubus_request_data *req, const char *,
                                    struct blob_attr *msg)
{
    blob_attr *tb[policy::TS_MAX] = {};
    if (!parse(policy::timing_schedule_set, tb, msg)) {
        MGMTD_ERR("Blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_READ);
    }
    // These five members are required in every case. repeatDay is checked only when neverRepeat is
    // false.
    for (int i : {policy::TS_TYPE, policy::TS_ENABLE, policy::TS_START, policy::TS_END,
                  policy::TS_NEVER_REPEAT}) {
        if (tb[i] == nullptr) {
            MGMTD_ERR("parameter missing!");
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
    }
    timing_schedule_info info{};
    info.type = static_cast<uint8_t>(blobmsg_get_u32(tb[policy::TS_TYPE]));
    info.enable = get_bool(tb[policy::TS_ENABLE]);
    info.never_repeat = get_bool(tb[policy::TS_NEVER_REPEAT]);
    if (!info.never_repeat) {
        if (tb[policy::TS_REPEAT_DAY] == nullptr) {
            MGMTD_ERR("repeat_day parameter missing!");
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
        // Example: "1,3,5" sets bits 1, 3 and 5, giving mask 0x2A. "7" is out of range and is
        // answered with MGMTD_ERR_INVALID_PARAM.
        char days[16] = {};
        mgmtd::copy_text(days, blobmsg_get_string(tb[policy::TS_REPEAT_DAY]));
        if (mgmtd_repeat_day_string_to_bin(days, &info.repeat_days) != 0) {
            MGMTD_ERR("Invalid arg: %s=%s", "repeatDay", days);
            return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
        }
    }
    mgmtd::copy_text(info.start_time, blobmsg_get_string(tb[policy::TS_START]));
    mgmtd::copy_text(info.end_time, blobmsg_get_string(tb[policy::TS_END]));
    // Both times are copied before either is checked. Example: "7:30" passes with seconds taken as
    // 0, while "24:00" fails because hours stop at 23.
    if (time_of_day_check(info.start_time) != 0 || time_of_day_check(info.end_time) != 0) {
        MGMTD_ERR("Invalid time format: startTime=%s endTime=%s", info.start_time, info.end_time);
        return reply_plain(ctx, req, MGMTD_ERR_INVALID_PARAM);
    }
    // When neverRepeat is true, repeat_days stays 0 from info{} when handed to the platform.
    if (ops().system_timing_schedule_set(&info) < 0) {
        MGMTD_ERR("Platform timing schedule set failed!");
        return reply_plain(ctx, req, MGMTD_ERR_WRITE);
    }
    // Success answers with the 2-second schedule loading time.
    return reply_loading(ctx, req, kScheduleLoading, MGMTD_ERR_NONE);
}

int mgmtd_system_led_switch_get(struct ubus_context *ctx, struct ubus_object *,
                                struct ubus_request_data *req, const char *, struct blob_attr *)
{
    led_switch_info info{};
    if (ops().system_led_switch_get(&info) < 0) {
        MGMTD_ERR("Platform system ledSwitch get failed!");
        // The failure status comes from info.err_code, and MGMTD_ERR_READ is used when the
        // platform left none.
        return reply_plain(ctx, req, code_or(info.err_code, MGMTD_ERR_READ));
    }
    ReplyData data;
    data.add_bool("enable", info.enable);
    // Success also answers with info.err_code rather than MGMTD_ERR_NONE.
    return data.send(ctx, req, info.err_code);
}

int mgmtd_system_led_switch_set(struct ubus_context *ctx, struct ubus_object *,
                                struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    blob_attr *tb[policy::SWITCH_MAX] = {};
    if (!parse(policy::led_switch_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    if (tb[policy::SWITCH_ENABLE] == nullptr) {
        MGMTD_ERR("parameter missing: %s", "enable");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    led_switch_info info{};
    info.enable = get_bool(tb[policy::SWITCH_ENABLE]);
    if (ops().system_led_switch_set(&info) < 0) {
        MGMTD_ERR("Platform system led switch set failed!");
        return reply_plain(ctx, req, MGMTD_ERR_WRITE);
    }
    // Success answers with whatever err_code the platform left in info, which starts at zero from
    // info{}.
    return reply_plain(ctx, req, info.err_code);
}

int mgmtd_system_subversion_get(struct ubus_context *ctx, struct ubus_object *obj,
                                struct ubus_request_data *req, const char *method,
                                struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    subversion_info info{};
    int32_t code = MGMTD_ERR_NONE;
    if (ops().system_subversion_get(&code, &info) < 0) {
        MGMTD_ERR("Platform system subversion get failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_READ));
    }
    ReplyData data;
    data.add_string("majorVersion", info.major_version);
    data.add_string("subVersion", info.sub_version);
    data.add_string("compileVersion", info.compile_version);
    return data.send(ctx, req, code);
}

int mgmtd_system_telnet_set(struct ubus_context *ctx, struct ubus_object *obj,
                            struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    if (!have_call_args(ctx, obj, req, method, msg))
        return -1;
    // telnet_set uses the same SWITCH slot indices as the LED switch, with its own policy table.
    blob_attr *tb[policy::SWITCH_MAX] = {};
    if (!parse(policy::telnet_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    if (tb[policy::SWITCH_ENABLE] == nullptr) {
        MGMTD_ERR("parameter missing: %s", "enable");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    // The flag reaches the platform as the integer 1 or 0.
    if (ops().system_telnet_set(get_bool(tb[policy::SWITCH_ENABLE]) ? 1 : 0) < 0) {
        MGMTD_ERR("Platform ntwk telnet set failed!");
        return reply_plain(ctx, req, MGMTD_ERR_WRITE);
    }
    return reply_plain(ctx, req, MGMTD_ERR_NONE);
}

int mgmtd_system_remoteAccess_get(struct ubus_context *ctx, struct ubus_object *,
                                  struct ubus_request_data *req, const char *, struct blob_attr *)
{
    remote_access_info info{};
    int32_t code = MGMTD_ERR_NONE;
    // A failure answers with the platform's code, or MGMTD_ERR_READ when it left none.
    if (ops().system_remoteAccess_get(&code, &info) < 0) {
        MGMTD_ERR("Platform system remoteAccess get failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_READ));
    }
    ReplyData data;
    data.add_bool("enable", info.enable);
    data.add_int("port", info.port);
    return data.send(ctx, req, code);
}

int mgmtd_system_remoteAccess_set(struct ubus_context *ctx, struct ubus_object *,
                                  struct ubus_request_data *req, const char *,
                                  struct blob_attr *msg)
{
    blob_attr *tb[policy::REMOTE_MAX] = {};
    if (!parse(policy::remote_access_set, tb, msg)) {
        MGMTD_ERR("blob parse failed!");
        return reply_plain(ctx, req, MGMTD_ERR_PARSE);
    }
    if (tb[policy::REMOTE_ENABLE] == nullptr) {
        MGMTD_ERR("parameter missing: %s", "enable");
        return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
    }
    remote_access_info info{};
    info.enable = get_bool(tb[policy::REMOTE_ENABLE]);
    // port is required only when enabling. When disabling, port stays 0 from info{}.
    if (info.enable) {
        if (tb[policy::REMOTE_PORT] == nullptr) {
            MGMTD_ERR("parameter missing: %s", "port");
            return reply_plain(ctx, req, MGMTD_ERR_MISSING_PARAM);
        }
        info.port = static_cast<int32_t>(blobmsg_get_u32(tb[policy::REMOTE_PORT]));
    }
    int32_t code = MGMTD_ERR_NONE;
    // The platform may set code on success as well, and the final reply passes it on unchanged.
    if (ops().system_remoteAccess_set(&code, &info) < 0) {
        MGMTD_ERR("Platform system remoteAccess set failed!");
        return reply_plain(ctx, req, code_or(code, MGMTD_ERR_WRITE));
    }
    return reply_plain(ctx, req, code);
}

} // extern "C"
