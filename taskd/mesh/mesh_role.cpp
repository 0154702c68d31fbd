// The store rewrite of a mesh role change.
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "mesh/mesh.h"

#include <cstring>

namespace taskd::mesh
{
namespace
{

constexpr int kRadios = 2;
constexpr int kBackhaulRadio = 0;
constexpr int kBackhaulVwlan = 1; // the controller's backhaul network
constexpr int kClientVwlan = 5;   // the repeater client: the agent's backhaul link
constexpr int kLastApVwlan = 4;

// MIB_MAP_BSS_TYPE values.
constexpr int kBssNone = 0;
constexpr int kBssFronthaul = 32;
constexpr int kBssBackhaul = 64;
constexpr int kBssBackhaulStation = 128;

using store::get_int;
using store::set_int;

// Both radios, interfaces 0..5: the mesh preparation flags.
void set_prep_flags(store::WlanSelection &sel) noexcept
{
    // Both radios times interfaces 0..5 gives 12 interfaces, each getting both flags.
    for (int radio = 0; radio < kRadios; radio++) {
        for (int vwlan = 0; vwlan <= kClientVwlan; vwlan++) {
            sel.select(radio, vwlan);
            (void)set_int(TASKD_MIB(MAP_PREP_A), 1);
            (void)set_int(TASKD_MIB(MAP_PREP_B), 1);
        }
    }
}

} // namespace

int set_controller_trigger_meshMode(int new_role, int old_role) noexcept
{
    store::WlanSelection sel;
    (void)set_int(TASKD_MIB(MAP_CONTROLLER), kRoleController);

    int op_mode = 0;
    (void)get_int(TASKD_MIB(OP_MODE), op_mode);
    // An OP_MODE other than 2, including an unreadable one that stays 0, turns off both repeaters
    // and the client interface of each radio.
    if (op_mode != 2) {
        (void)set_int(TASKD_MIB(REPEATER_ENABLED1), 0);
        (void)set_int(TASKD_MIB(REPEATER_ENABLED2), 0);
        for (int radio = 0; radio < kRadios; radio++) {
            sel.select(radio, kClientVwlan);
            (void)set_int(TASKD_MIB(WLAN_WLAN_DISABLED), 1);
        }
    }
    // A role change clears MAP_CONFIGURED. A repeated role keeps it.
    if (new_role != old_role) (void)set_int(TASKD_MIB(MAP_CONFIGURED), 0);

    int band = 0;
    // The band of interface 0 on radio 0 is copied to the backhaul interface, but only when it
    // could be read.
    sel.select(kBackhaulRadio, 0);
    const bool have_band = get_int(TASKD_MIB(WLAN_BAND), band);
    sel.select(kBackhaulRadio, kBackhaulVwlan);
    (void)set_int(TASKD_MIB(WLAN_WLAN_DISABLED), 0);
    (void)set_int(TASKD_MIB(WLAN_ENCRYPT), 4);
    (void)set_int(TASKD_MIB(WLAN_WPA_AUTH), 2);
    if (have_band) (void)set_int(TASKD_MIB(WLAN_BAND), band);

    // The fronthaul pass also covers interface 1. On radio 0 it was just enabled, so it briefly
    // gets kBssFronthaul before the backhaul step below overwrites it. On radio 1 it is then
    // disabled and cleared.
    for (int radio = 0; radio < kRadios; radio++) {
        for (int vwlan = 0; vwlan <= kLastApVwlan; vwlan++) {
            sel.select(radio, vwlan);
            int disabled = 0;
            if (!get_int(TASKD_MIB(WLAN_WLAN_DISABLED), disabled)) {
                TASKD_ERR("set MIB_WLAN_WLAN_DISABLED fail !");
                // A failed read returns with the earlier writes still pending.
                // trigger_mesh_by_key's change is what drops them.
                return -1;
            }
            if (disabled == 0) (void)set_int(TASKD_MIB(MAP_BSS_TYPE), kBssFronthaul);
        }
        sel.select(radio, kClientVwlan);
        (void)set_int(TASKD_MIB(MAP_BSS_TYPE), kBssNone);

        sel.select(radio, kBackhaulVwlan);
        // The selection is on radio 0, interface 1 here, so the credentials below are written to
        // the controller's backhaul network.
        if (radio == kBackhaulRadio) {
            char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
            char psk[APMIB_SIZEOF_MIB_WLAN_WPA_PSK] = {};
            (void)apmib_get(MIB_WLAN_SSID, ssid);
            (void)apmib_get(MIB_WLAN_WPA_PSK, psk);
            // New credentials are drawn on a role change, when the SSID lacks "EasyMeshBH", or
            // when the passphrase is empty. Otherwise the existing ones are kept.
            if (new_role != old_role ||
                field_text(ssid).find("EasyMeshBH") == std::string_view::npos ||
                field_text(psk).empty()) {
                if (set_up_backhaul_credentials() != 0) return -1;
            }
            (void)set_int(TASKD_MIB(MAP_BSS_TYPE), kBssBackhaul);
        } else {
            (void)set_int(TASKD_MIB(WLAN_WLAN_DISABLED), 1);
            (void)set_int(TASKD_MIB(MAP_BSS_TYPE), kBssNone);
        }
    }
    return 0;
}

int set_agent_trigger_meshMode(int new_role, int old_role) noexcept
{
    store::WlanSelection sel;
    (void)set_int(TASKD_MIB(DHCP_LEASE_TIME), 480);
    (void)set_int(TASKD_MIB(MAP_CONTROLLER), kRoleAgent);

    int op_mode = 0;
    // OP_MODE is moved from 0 to 1 only when it could be read. Other values are kept.
    if (get_int(TASKD_MIB(OP_MODE), op_mode) && op_mode == 0) (void)set_int(TASKD_MIB(OP_MODE), 1);
    (void)set_int(TASKD_MIB(DHCP_MODE), 1);

    for (int radio = 0; radio < kRadios; radio++) {
        sel.select(radio, kClientVwlan);
        // The client interface is enabled, with WPS on, only on the backhaul radio. It is disabled
        // on the other radio.
        const int off = radio == kBackhaulRadio ? 0 : 1;
        (void)set_int(TASKD_MIB(WLAN_WLAN_DISABLED), off);
        (void)set_int(TASKD_MIB(WLAN_WSC_DISABLE), off);
        (void)set_int(TASKD_MIB(MAP_BSS_TYPE),
                      radio == kBackhaulRadio ? kBssBackhaulStation : kBssNone);
        (void)set_int(TASKD_MIB(WLAN_ROLE), 1);
    }
    (void)set_int(TASKD_MIB(REPEATER_ENABLED1), 1);
    (void)set_int(TASKD_MIB(REPEATER_ENABLED2), 0);
    if (new_role != old_role) (void)set_int(TASKD_MIB(MAP_CONFIGURED), 0);

    // These defaults make a failed read change nothing. The two flags are reset only when a read
    // actually returned first-login 1 or guide 0.
    int first_login = 0, guide_done = 1;
    (void)get_int(TASKD_MIB(IS_FIRST_LOGIN), first_login);
    (void)get_int(TASKD_MIB(GUIDE_WEB_DONE), guide_done);
    if (first_login == 1 || guide_done == 0) {
        (void)set_int(TASKD_MIB(IS_FIRST_LOGIN), 0);
        (void)set_int(TASKD_MIB(GUIDE_WEB_DONE), 1);
    }
    // No step here is checked, so the agent settings always report success.
    return 0;
}

int trigger_mesh_by_key(int new_role, int old_role, std::string_view name) noexcept
{
    TASKD_INFO("device set as %.*s !", int(name.size()), name.data());
    // The change is created before any write, so an early -1 return leaves none of them behind.
    store::Change change;
    store::WlanSelection sel;
    set_prep_flags(sel);

    char device_name[APMIB_SIZEOF_MIB_MAP_DEVICE_NAME] = {};
    copy_text(device_name, name);
    (void)apmib_set(MIB_MAP_DEVICE_NAME, device_name);

    int rc = 0;
    // A role that is neither controller nor agent writes only the preparation flags and the name.
    // rc stays 0 and those are committed.
    if (new_role == kRoleController)
        rc = set_controller_trigger_meshMode(new_role, old_role);
    else if (new_role == kRoleAgent)
        rc = set_agent_trigger_meshMode(new_role, old_role);
    if (rc != 0) {
        TASKD_ERR("set controller or agent trigger meshMode fail!");
        return -1; // the change drops its writes, the selection is put back
    }
    // The selection is put back before the commit, so the commit runs with the interface selection
    // the caller had.
    sel.restore();
    return change.commit() ? 0 : -1;
}

} // namespace taskd::mesh
