/*
 * Deferred restarts and service control. A set operation commits the store, arms one of the
 * callbacks below with mgmtd_set_timer() and replies; the restart runs after the reply has
 * left. A request while the same restart is pending moves it (mgmtd_timer.h), so a burst of
 * changes makes one restart of each kind. Each callback frees its timer block (a NULL block
 * makes it do nothing).
 */
#ifndef MGMTD_RESTART_H
#define MGMTD_RESTART_H

#include <libubox/uloop.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What restart_lanwan_timer restarts. The timer's argument names the target (see
 * restart_lanwan_schedule); a timer armed without one restarts restart_target, which the
 * scheduling operation sets just before arming it (the last writer wins). */
enum { RESTART_TARGET_LAN = 0, RESTART_TARGET_WAN = 1 };
extern uint8_t restart_target;

/* Arms the LAN or the WAN restart for `msecs` from now and records the target in
 * restart_target. A pending restart of the same target moves; one of the other target stays
 * armed, so a LAN change followed by a WAN change restarts both. 0, or -1 for another target
 * or when no timer could be armed. */
int restart_lanwan_schedule(uint8_t target, int msecs);

void restart_lanwan_timer(struct uloop_timeout *timeout);    /* LAN or WAN, by its target */
void restart_ipv6_timer(struct uloop_timeout *timeout);      /* "sysconf init gw all", waited for */
void restart_gw_all_timer(struct uloop_timeout *timeout);    /* /bin/sysconf init gw all */
void restart_iptv_timer(struct uloop_timeout *timeout);      /* same, in the background */
void restart_ddns_timer(struct uloop_timeout *timeout);      /* DDNS client stop, start */
void restart_cwmp_timer(struct uloop_timeout *timeout);      /* TR-069 client, then firewall */
void restart_upnp_timer(struct uloop_timeout *timeout);      /* WAN restart */
void restart_ipmacbind_timer(struct uloop_timeout *timeout); /* LAN ports off, DHCP server, on */
void restart_boa_timer_cb(struct uloop_timeout *timeout);    /* web server */
void restart_all_timer(struct uloop_timeout *timeout);       /* restart_all_services("all") */

/* Restarts the web server in the HTTPS mode of the store; leaves it alone when the mode
 * cannot be read. 0 or -1. */
int restart_boa(void);

/* Task pid files: one raw native-endian 4-byte pid. 0 or -1 (after a log line). */
int plat_read_pid_from_file(const char *path, int *pid);
int plat_write_pid_to_file(const char *path, int pid);

/* Starts /bin/<script> as a tracked task: a previous launch recorded in pid_file that has not
 * yet become its script is killed first (a script that already runs is left to finish), then
 * the new one's pid is recorded. 0, or -1 when nothing was started. */
int process_script(const char *script, const char *pid_file);

/* Stop the WAN's DHCP client and its PPP daemons before the WAN type changes. */
void wan_dhcp_client_stop(void);
void wan_ppp_stop(void);

/* Full re-initialisation: stops the services, then one second later runs "init.sh gw
 * <scope>" in the background. Scope is a plain word ("all"). The commands run in a child
 * process that the event loop reaps, so the daemon keeps answering meanwhile; a request while
 * one runs starts another when it has ended (never two at once). 0, or -1 when the
 * re-initialisation could not be started. */
int restart_all_services(const char *scope);

#ifdef __cplusplus
}

namespace mgmtd {
// process_script() with the folder of the scripts named (tests).
int process_script_in(const char *bin_dir, const char *script, const char *pid_file);
} // namespace mgmtd
#endif

#endif
