// The mesh key: with a live WAN link the router becomes the EasyMesh controller, without one an
// agent. An unchanged role just passes the key press on to the mesh daemon (the virtual push
// button); a new role rewrites the Wi-Fi and mesh settings of the store, restarts the networking,
// waits for the mesh daemon of the new role and then presses the button.
#pragma once

#include <libubox/uloop.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace taskd::mesh
{

// Values of MIB_MAP_CONTROLLER.
inline constexpr int kRoleController = 1;
inline constexpr int kRoleAgent = 2;

// ------------------------------------------------------------ backhaul credentials

inline constexpr std::string_view kSsidPrefix = "EasyMeshBH-";
inline constexpr std::string_view kSsidAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
inline constexpr std::string_view kPassphraseAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890~!@#0^&*()_+{}[]:;..?";
inline constexpr std::size_t kSsidRandomChars = 9;
inline constexpr std::size_t kPassphraseChars = 30;

// One random byte. 0, or -1 when the source fails.
using RandomByte = int (*)(std::uint8_t &out);

// A byte from the kernel's random source (getrandom; /dev/urandom where the call is missing).
int kernel_random_byte(std::uint8_t &out) noexcept;

// Fills out with out.size() - 1 characters of alphabet and a NUL. Each character comes from its
// own draw; draws that would favour the first characters of the alphabet are thrown away and
// drawn again, so every position of the alphabet is equally likely. False when the source fails.
bool random_text(std::string_view alphabet, std::span<char> out, RandomByte source) noexcept;

// New backhaul SSID and passphrase with their WPS and security settings, written to the selected
// interface. 0; -1 when no random text could be drawn (nothing written). A refused write stops
// the credentials with a log line and counts as done.
int set_up_backhaul_credentials(RandomByte source = kernel_random_byte) noexcept;

// ------------------------------------------------------------ store rewrite for a role

// The settings of each role (uncommitted). 0, or -1 when the controller's cannot be made.
int set_controller_trigger_meshMode(int new_role, int old_role) noexcept;
int set_agent_trigger_meshMode(int new_role, int old_role) noexcept;

// Rewrites the store for new_role under the device name and commits. 0; -1 when the role's
// settings failed: then nothing of the change is left in the store, committed or pending, and
// the interface selection is as it was.
int trigger_mesh_by_key(int new_role, int old_role, std::string_view name) noexcept;

// ------------------------------------------------------------ waiting for the mesh daemon

// Process id of the first process whose name (first line of /proc/<pid>/status) is name; 1 for
// "init"; 0 when there is none.
int find_pid_by_name(std::string_view name) noexcept;

// The wait for the mesh daemon: polled every interval_ms; after `bound` polls that did not find
// it ready (counted over the life of the object, never reset) the button is pressed anyway.
class MeshWait
{
  public:
    using Probe = bool (*)(); // the mesh daemon runs and is ready
    using Done = void (*)();  // press the button

    MeshWait(int bound, int interval_ms, Probe probe, Done done) noexcept;
    ~MeshWait();
    MeshWait(const MeshWait &) = delete;
    MeshWait &operator=(const MeshWait &) = delete;

    // (Re)arms the first poll interval_ms from now.
    void arm() noexcept;
    // One poll (wait_mesh_up_complete).
    void poll() noexcept;

    int waited() const noexcept { return waited_; }
    bool armed() const noexcept { return timeout_.pending; }

  private:
    static void on_timeout(uloop_timeout *timeout);

    uloop_timeout timeout_{}; // first member: the callback finds its wait from it
    int bound_;
    int interval_ms_;
    Probe probe_;
    Done done_;
    int waited_ = 0;
};

// The daemon's wait: up to 90 polls, one a second.
inline constexpr int kMeshWaitBound = 90;
inline constexpr int kMeshWaitIntervalMs = 1000;
MeshWait &mesh_wait() noexcept;

// ------------------------------------------------------------ the key

// True when the WAN port's link is up (the Ethernet driver's link file of eth1).
bool wan_link_up() noexcept;

// The key was pressed. 0; -1 when the role change failed (the networking restart, the wait
// and the button press still follow).
int plat_mesh_trigger_handler() noexcept;

} // namespace taskd::mesh
