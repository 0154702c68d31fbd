/*
 * mgmtd on the bus: the connection, the four objects, the reply routine every handler answers
 * through, and the handler of methods whose behaviour has not been built yet.
 *
 * Reply convention: every answer carries an INT32 `errCode` (0 = success, otherwise one of the
 * MGMTD_ERR_* codes) and a table `data`, in one of two shapes:
 *   plain (keep != 1):  errCode, then data { loadingTime: 0 }; the buffer is reset first;
 *   built (keep == 1):  the handler has reset reply_buf and added its `data` table; errCode is
 *                       appended after it.
 */
#ifndef MGMTD_UBUS_H
#define MGMTD_UBUS_H

#include <libubus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* errCode values. */
enum mgmtd_err_code {
    MGMTD_ERR_NONE = 0,
    MGMTD_ERR_INVALID_PARAM = 201,
    MGMTD_ERR_MISSING_PARAM = 202,
    MGMTD_ERR_READ = 203,
    MGMTD_ERR_WRITE = 204,
    MGMTD_ERR_OLD_PASSWD = 205,
    MGMTD_ERR_PARSE = 206,
    MGMTD_ERR_NTP_DISABLED = 218,
    MGMTD_ERR_NETWORK_DOWN = 219,
    MGMTD_ERR_LAN_WAN_CONFLICT = 300,
    MGMTD_ERR_WAN_LAN_CONFLICT = 301,
    MGMTD_ERR_STATIC_IP = 302,
    MGMTD_ERR_MAC_FILTER_DUP = 303,
    MGMTD_ERR_MAC_FILTER_FULL = 304,
    MGMTD_ERR_NOT_IN_LAN = 305,
    MGMTD_ERR_ROUTE_ADD = 306,
    MGMTD_ERR_DEV_MGMT_FULL = 307,
    MGMTD_ERR_RULE_NAME_USED = 309,
    MGMTD_ERR_RULE_ADD = 310,
    MGMTD_ERR_RULE_DEL = 311,
    MGMTD_ERR_RULE_BAD = 312,
    MGMTD_ERR_IP_MAC_BOUND = 313,
    MGMTD_ERR_RULE_FULL = 314,
    MGMTD_ERR_RULE_CONFLICT = 316,
    MGMTD_ERR_INTERNAL_IP = 318,
    MGMTD_ERR_MAC_INVALID = 319,
    MGMTD_ERR_IS_LAN_IP = 320,
    MGMTD_ERR_TIME_SYNC_OFF = 322,
    MGMTD_ERR_PARENT_CTRL_DUP = 323,
    MGMTD_ERR_WPS_WIFI_OFF = 324,
    MGMTD_ERR_WLAN_ADV_REFUSED = 325,
    MGMTD_ERR_DNS_INVALID = 326,
    MGMTD_ERR_DNS_CONFLICT = 327,
};

/* The single buffer every handler builds its reply in. */
extern struct blob_buf reply_buf;

/* The bus connection (NULL before mgmtd_ubus_init succeeded; the same context after the
 * library reconnected). */
extern struct ubus_context *mgmtd_ubus_ctx;

/* The objects, registered in this order by mgmtd_ubus_init(). */
extern struct ubus_object mgmtd_dbg_object;      /* "mgmtd" */
extern struct ubus_object mgmtd_system_object;   /* "system" */
extern struct ubus_object mgmtd_network_object;  /* "network" */
extern struct ubus_object mgmtd_wireless_object; /* "wireless" */

/* The objects above in registration order, NULL-terminated. */
extern struct ubus_object *mgmtd_objlist[];

/* Sends one reply in one of the two shapes above and returns ubus_send_reply()'s result, which
 * the handler returns. Remembers err_code for the dispatch wrapper (core/dispatch.h). */
int mgmtd_ubus_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_buf *buf,
                     int err_code, int keep);

/* Adds each object of the NULL-terminated list; stops at the first failure (objects added
 * before stay registered), logging "Failed to add object: <name>". 0 or -1. */
int mgmtd_ubus_add_objlist(struct ubus_context *ctx, struct ubus_object **list);

/* Connects (socket from UBUS_SOCKET, else the default path), puts the socket on uloop and
 * registers the objects. 0 or -1 (after one log line); no retry. */
int mgmtd_ubus_init(void);

/* Handler of every method whose behaviour is not built yet: answers the bus status
 * UBUS_STATUS_NOT_SUPPORTED and no reply body. */
int mgmtd_method_not_built(struct ubus_context *ctx, struct ubus_object *obj,
                           struct ubus_request_data *req, const char *method,
                           struct blob_attr *msg);

#ifdef __cplusplus
}

#include <kit/bus.hpp>

namespace mgmtd {

using kit::make_object;

} // namespace mgmtd

#ifdef API_DOC
#include "apidoc/api_doc.h"

// The documentation beside each object's method table (docs/api.md).
extern const api_doc::Object mgmtd_dbg_api, mgmtd_system_api, mgmtd_network_api,
    mgmtd_wireless_api;

#define MGMTD_ERR_API(code, meaning) {code, #code, meaning}

// What each errCode tells the client.
inline constexpr api_doc::Code mgmtd_err_api[] = {
    MGMTD_ERR_API(MGMTD_ERR_INVALID_PARAM, "invalid parameter value"),
    MGMTD_ERR_API(MGMTD_ERR_MISSING_PARAM, "required parameter missing"),
    MGMTD_ERR_API(MGMTD_ERR_READ, "reading a setting or status failed"),
    MGMTD_ERR_API(MGMTD_ERR_WRITE, "writing a setting or running the change failed"),
    MGMTD_ERR_API(MGMTD_ERR_OLD_PASSWD, "old password not correct"),
    MGMTD_ERR_API(MGMTD_ERR_PARSE,
                  "request not parsable (also: reboot, factory reset or VPN read failed)"),
    MGMTD_ERR_API(MGMTD_ERR_NTP_DISABLED, "NTP is disabled"),
    MGMTD_ERR_API(MGMTD_ERR_NETWORK_DOWN, "the WAN is not up"),
    MGMTD_ERR_API(MGMTD_ERR_LAN_WAN_CONFLICT, "LAN address conflicts with the WAN"),
    MGMTD_ERR_API(MGMTD_ERR_WAN_LAN_CONFLICT, "WAN address conflicts with the LAN"),
    MGMTD_ERR_API(MGMTD_ERR_STATIC_IP, "invalid static IP settings"),
    MGMTD_ERR_API(MGMTD_ERR_MAC_FILTER_DUP, "MAC already in the MAC filter list"),
    MGMTD_ERR_API(MGMTD_ERR_MAC_FILTER_FULL, "MAC filter table full"),
    MGMTD_ERR_API(MGMTD_ERR_NOT_IN_LAN, "address not in the LAN subnet"),
    MGMTD_ERR_API(MGMTD_ERR_ROUTE_ADD, "static route could not be applied"),
    MGMTD_ERR_API(MGMTD_ERR_DEV_MGMT_FULL, "device filter full, or the device is the requesting client"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_NAME_USED, "rule name already used"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_ADD, "adding a rule failed"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_DEL, "deleting a rule failed"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_BAD, "duplicate entry, bad rule index or unreadable rule"),
    MGMTD_ERR_API(MGMTD_ERR_IP_MAC_BOUND, "this IP and MAC are already bound"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_FULL, "rule table full"),
    MGMTD_ERR_API(MGMTD_ERR_RULE_CONFLICT, "conflicts with an existing rule"),
    MGMTD_ERR_API(MGMTD_ERR_INTERNAL_IP, "internal address not parsable"),
    MGMTD_ERR_API(MGMTD_ERR_MAC_INVALID, "invalid MAC address"),
    MGMTD_ERR_API(MGMTD_ERR_IS_LAN_IP, "address is the LAN address"),
    MGMTD_ERR_API(MGMTD_ERR_TIME_SYNC_OFF, "time synchronisation is off"),
    MGMTD_ERR_API(MGMTD_ERR_PARENT_CTRL_DUP, "device already has a parental-control rule"),
    MGMTD_ERR_API(MGMTD_ERR_WPS_WIFI_OFF, "WPS on a band whose Wi-Fi is off"),
    MGMTD_ERR_API(MGMTD_ERR_WLAN_ADV_REFUSED, "wireless advanced setting refused"),
    MGMTD_ERR_API(MGMTD_ERR_DNS_INVALID, "invalid DNS server address"),
    MGMTD_ERR_API(MGMTD_ERR_DNS_CONFLICT, "WAN DNS conflicts with the LAN"),
};
#undef MGMTD_ERR_API
#endif // API_DOC

#endif // __cplusplus

#endif
