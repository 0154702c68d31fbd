// Argument policies of the `system` methods, with the index of each member. They are what the
// object publishes on the bus (system_obj.cpp) and what the handlers parse with
// (system_methods.cpp).
#pragma once

#include <libubox/blobmsg.h>

namespace mgmtd::system_policy {

inline constexpr enum blobmsg_type T_BOOL = BLOBMSG_TYPE_BOOL; // INT8 on the wire
inline constexpr enum blobmsg_type T_INT32 = BLOBMSG_TYPE_INT32;
inline constexpr enum blobmsg_type T_STRING = BLOBMSG_TYPE_STRING;
inline constexpr enum blobmsg_type T_TABLE = BLOBMSG_TYPE_TABLE;

// clang-format off
enum { NTP_ENABLE, NTP_TZ_IDX, NTP_SRV1, NTP_SRV2, NTP_CUR_TIME, NTP_DST_INFO, NTP_MAX };
// Rows must stay in enum order: blobmsg_parse stores each member in the slot of its policy row,
// and the enum names those slots. dst_info arrives as one table whose members are parsed with the
// dst_info policy below.
inline const blobmsg_policy ntp_set[NTP_MAX] = {
    {"enable", T_BOOL},
    {"timeZoneIdx", T_INT32},
    {"ntpSrv1", T_STRING},
    {"ntpSrv2", T_STRING},
    {"curTime", T_STRING},
    {"dst_info", T_TABLE},
};

// Members of `dst_info`.
enum { DST_ENABLE, DST_START, DST_END, DST_MAX };
inline const blobmsg_policy dst_info[DST_MAX] = {
    {"dst_enable", T_BOOL},
    {"sTime", T_STRING},
    {"eTime", T_STRING},
};

enum { UPLOAD_TYPE, UPLOAD_NAME, UPLOAD_MAX };
inline const blobmsg_policy upload_set[UPLOAD_MAX] = {
    {"type", T_INT32},
    {"name", T_STRING},
};

// updateCycle is parsed, but the API notes say it is not stored.
enum { USER_ACCOUNT, USER_PASSWD, USER_OLD_PASSWD, USER_UPDATE_CYCLE, USER_MAX };
inline const blobmsg_policy user_account_set[USER_MAX] = {
    {"account", T_STRING},
    {"passwd", T_STRING},
    {"oldPasswd", T_STRING},
    {"updateCycle", T_INT32},
};

enum { MODE_MODE, MODE_MAX };
inline const blobmsg_policy mode_set[MODE_MAX] = {
    {"mode", T_INT32},
};

enum { TS_GET_TYPE, TS_GET_MAX };
inline const blobmsg_policy timing_schedule_get[TS_GET_MAX] = {
    {"type", T_INT32},
};

enum { TS_TYPE, TS_ENABLE, TS_REPEAT_DAY, TS_START, TS_END, TS_NEVER_REPEAT, TS_MAX };
// The enum order only fixes the indexes. Whether repeatDay is needed depends on neverRepeat, so
// the parser alone cannot require it.
inline const blobmsg_policy timing_schedule_set[TS_MAX] = {
    {"type", T_INT32},
    {"enable", T_BOOL},
    {"repeatDay", T_STRING},
    {"startTime", T_STRING},
    {"endTime", T_STRING},
    {"neverRepeat", T_BOOL},
};

enum { SWITCH_ENABLE, SWITCH_MAX };
inline const blobmsg_policy led_switch_set[SWITCH_MAX] = {
    {"enable", T_BOOL},
};

// No handler parses this yet, so it has no enum. It is left unsized so that ARRAY_SIZE in
// UBUS_METHOD counts its ten rows and the bus lists them all.
inline const blobmsg_policy repeater_set[] = {
    {"wlanIdx", T_INT32},
    {"channel", T_INT32},
    {"capability", T_INT32},
    {"stamp1", T_INT32},
    {"stamp2", T_INT32},
    {"wlanSsid", T_STRING},
    {"wlanMac", T_STRING},
    {"wlanPasswd", T_STRING},
    {"encryptionMethod", T_STRING},
    {"encryptionAlgorithm", T_STRING},
};

// This shares the SWITCH_ indexes of led_switch_set, since both methods take a single enable.
inline const blobmsg_policy telnet_set[SWITCH_MAX] = {
    {"enable", T_BOOL},
};

enum { REMOTE_ENABLE, REMOTE_PORT, REMOTE_MAX };
// The parser treats both members as optional. The documented rule that port (1 to 65535) is needed
// when enable is true is not expressed in this policy.
inline const blobmsg_policy remote_access_set[REMOTE_MAX] = {
    {"enable", T_BOOL},
    {"port", T_INT32},
};
// clang-format on

} // namespace mgmtd::system_policy
