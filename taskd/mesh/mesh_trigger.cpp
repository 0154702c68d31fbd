// The mesh key: role choice, the role change, the button press, and the object `taskd.mesh`.
#include "core/file.h"
#include "core/log.h"
#include "core/reply.h"
#include "core/store.h"
#include "core/text.h"
#include "led/led.h"
#include "mesh/mesh.h"

#include <libkit.h>

#include <cstdio>
#include <unistd.h>

namespace taskd::mesh
{
namespace
{

// Existence of this file is half of what mesh_daemon_ready waits for, and writing "2" into it is
// how a push-button press is handed to the mesh daemon, both here and in start_mesh_connect.
constexpr const char *push_button_file = "/tmp/virtual_push_button";
// Opened through plat_driver_fopen, so the tests can move it under a private folder by setting
// PLAT_DRIVER_ROOT.
constexpr const char *wan_link_file = "/proc/eth1/link_status";
constexpr const char *net_status_file = "/var/net_status";

// The first line of /var/net_status as a number; 0 when missing or unreadable.
int net_status() noexcept
{
    FilePtr f(std::fopen(net_status_file, "r"));
    int status = 0;
    // A first line that is no number, or an empty file, gives 0 just like a missing file, so
    // callers cannot tell them apart.
    if (!f || std::fscanf(f.get(), "%d", &status) != 1) return 0;
    return status;
}

// The role kept in MAP_CONTROLLER. The result of get_int is ignored, so a read that fails without
// writing role gives 0.
int current_role() noexcept
{
    int role = 0;
    (void)store::get_int(TASKD_MIB(MAP_CONTROLLER), role);
    return role;
}

// The mesh daemon of the role in the store runs and has made its button file.
bool mesh_daemon_ready() noexcept
{
    // Any role other than kRoleController, including 0 for an unset store, looks for map_agent.
    const int pid =
        find_pid_by_name(current_role() == kRoleController ? "map_controller" : "map_agent");
    TASKD_DEBUG("find map pid %d !", pid);
    // Both must hold. A running daemon whose button file is not there yet counts as not ready.
    return pid > 0 && ::access(push_button_file, F_OK) == 0;
}

// Channels of radio 0 that need a radar check before use.
bool is_dfs_channel(int channel) noexcept
{
    // Both bounds are exclusive, so 52 and 144 count as radar channels while 36 and 149 do not.
    return channel > 51 && channel < 145;
}

// Done callback of the wait. It runs when the daemon is ready or when the wait bound is spent, so
// it may press with no daemon up. It also clears the marker that plat_mesh_trigger_handler wrote
// before the role change.
void start_mesh_connect() noexcept
{
    TASKD_INFO("mesh process up success!");
    int role = 0, channel = 0;
    {
        // The selection of radio 0, interface 0 covers only the two reads in this block.
        store::WlanSelection sel;
        sel.select(0, 0);
        (void)store::get_int(TASKD_MIB(MAP_CONTROLLER), role);
        (void)store::get_int(TASKD_MIB(WLAN_CHANNEL), channel);
    }
    // Any non-zero stored role on a radar channel sets the driver's CAC time to 1. Role 0 leaves
    // it alone.
    if (role != 0 && is_dfs_channel(channel)) {
        TASKD_INFO("chang dfs chan avoidance time");
        (void)ufc_do_system("echo 1 > /proc/net/plat_wifi6/wlan0/dfs_cac_time");
    }
    (void)ufc_do_system("rm -rf /tmp/mesh_internet_init");
    (void)ufc_do_system("echo 2 > %s", push_button_file);
}

} // namespace

// Exactly one wait per process, built on first use. Its count of failed probes is never reset, so
// once the bound has been spent, a later arm presses at the first poll.
MeshWait &mesh_wait() noexcept
{
    static MeshWait wait(kMeshWaitBound, kMeshWaitIntervalMs, mesh_daemon_ready,
                         start_mesh_connect);
    return wait;
}

// Only the first byte counts. A missing file, an empty file or a leading '0' means down; "1\n" or
// "2" means up.
bool wan_link_up() noexcept
{
    FilePtr f(plat_driver_fopen(wan_link_file, "r"));
    if (!f) return false;
    const int c = std::fgetc(f.get());
    return c != EOF && c != '0';
}

// The WAN link picks the role. An unchanged role only re-sends the press. A changed role rewrites
// the store through trigger_mesh_by_key, re-runs sysconf init, and arms the wait so that
// start_mesh_connect presses once the daemon is back.
int plat_mesh_trigger_handler() noexcept
{
    (void)::unlink(push_button_file);
    TASKD_INFO("start trigger mesh!!!!");

    const int old_role = current_role();
    // The array is zero-filled, so if apmib_get fails the name ends in 0000 rather than in
    // whatever the stack held.
    unsigned char mac[APMIB_SIZEOF_MIB_HW_LAN_MAC_ADDR] = {};
    (void)apmib_get(MIB_HW_LAN_MAC_ADDR, mac);
    // Read before the role change. It only chooses the LED colour below.
    const int internet = net_status();

    int new_role;
    // The longest name, "Controller-" plus four hex digits, is 15 characters, well within 50.
    char name[50];
    if (!wan_link_up()) {
        new_role = kRoleAgent;
        // The last two MAC bytes in upper-case hex: a MAC ending 1A:2B gives "Agent-1A2B".
        std::snprintf(name, sizeof name, "Agent-%02X%02X", mac[4], mac[5]);
        TASKD_INFO("wan disconnect");
    } else {
        TASKD_INFO("wan connected");
        new_role = kRoleController;
        std::snprintf(name, sizeof name, "Controller-%02X%02X", mac[4], mac[5]);
    }

    // The store, LEDs and sysconf are left untouched and the wait is not armed. The button file
    // removed above is recreated at once with the press.
    if (new_role == old_role) {
        (void)ufc_do_system("echo 2 > %s", push_button_file);
        return 0;
    }

    (void)ufc_do_system("echo 1 > /tmp/mesh_internet_init");
    (void)led::gpio_led_ctrl(internet != 0 ? led::kGreenGpio : led::kRedGpio, led::kOpBlink, 1);
    // The steps below run whatever rc holds; rc only decides the reply.
    const int rc = trigger_mesh_by_key(new_role, old_role, text_of(name));
    TASKD_INFO("init internet to let mesh up!");
    (void)ufc_run_cmd("/bin/sysconf", 0, nullptr, 0, 3, "init", "gw", "all");
    // Arming only schedules the first poll one interval ahead on the event loop, so no poll can
    // run before this handler returns.
    mesh_wait().arm();
    return rc;
}

} // namespace taskd::mesh

namespace
{

// __MESH_MAX sizes both the policy table and tb.
enum { MESH_MODE, __MESH_MAX };

constexpr blobmsg_policy triggermode_policy[__MESH_MAX] = {
    {"mode", BLOBMSG_TYPE_STRING},
};

int taskd_trigger_mesh_by_key_parse(blob_attr *msg)
{
    blob_attr *tb[__MESH_MAX] = {};
    if (!taskd::parse_request(triggermode_policy, __MESH_MAX, tb, msg))
        return taskd::kReplyParseFail;
    // mode stays empty when the member is missing, so a missing mode fails the same way a wrong
    // one does.
    char mode[32] = {};
    if (tb[MESH_MODE] != nullptr) taskd::copy_text(mode, blobmsg_get_string(tb[MESH_MODE]));
    // Exact, case-sensitive comparison.
    if (taskd::text_of(mode) != "keytriggered") return taskd::kReplyFail;
    // An unchanged role also returns 0, so it answers Ok.
    return taskd::mesh::plat_mesh_trigger_handler() == 0 ? taskd::kReplyOk : taskd::kReplyFail;
}

// Used by both the object type and the exported object below.
const ubus_method mesh_methods[] = {
    UBUS_METHOD("triggermode", taskd::method_handler<taskd_trigger_mesh_by_key_parse>,
                triggermode_policy),
};

ubus_object_type mesh_object_type = UBUS_OBJECT_TYPE("taskd.mesh", mesh_methods);

} // namespace

ubus_object taskd_mesh_object = taskd::make_object("taskd.mesh", &mesh_object_type, mesh_methods);

#ifdef API_DOC
#include "core/bus.h"

// What the method does and which codes it answers (docs/api.md).
namespace
{

// The listed errors match the two failure returns of taskd_trigger_mesh_by_key_parse.
constexpr api_doc::Method mesh_api[] = {
    {.name = "triggermode",
     .does = "Acts on a press of the mesh key: with a live WAN link the router becomes EasyMesh "
             "controller, else agent; without a change of role the press goes on to the mesh "
             "daemon as a push-button press.",
     .required = "mode",
     .args = "`mode` must be \"keytriggered\".",
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyFail}},
};

} // namespace

const api_doc::Object taskd_mesh_api{&taskd_mesh_object, "The mesh key.", mesh_api};
#endif
