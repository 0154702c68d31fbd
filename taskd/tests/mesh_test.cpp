// The mesh key: backhaul credentials, the store rewrite of each role, the wait for the mesh
// daemon, the process lookup and the WAN link.
#include "test_support.h"

#include "mesh/mesh.h"

#include <libkit.h>
#include <libubox/uloop.h>

#include <csignal>
#include <map>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace taskd_test;
using namespace taskd::mesh;

namespace
{

// A random source replaying given bytes, then failing.
std::vector<std::uint8_t> replay;
// Index of the next byte to hand out. Tests read it to see how many bytes a draw consumed.
std::size_t replayed;

int replay_byte(std::uint8_t &out)
{
    // Fails once the list runs out, so a draw needing more bytes than were given fails.
    if (replayed >= replay.size()) return -1;
    out = replay[replayed++];
    return 0;
}

void replay_bytes(std::vector<std::uint8_t> bytes)
{
    replay = std::move(bytes);
    replayed = 0;
}

int broken_source(std::uint8_t &)
{
    return -1;
}

// 255 lies outside the accepted range of both alphabets, so every byte is drawn again and
// random_text has to give up.
int stuck_source(std::uint8_t &out)
{
    out = 255;
    return 0;
}

std::string draw(std::string_view alphabet, std::size_t length, RandomByte source)
{
    // One slot more than the length, for the terminator; out.data() is then read as a C string.
    std::vector<char> out(length + 1, 'x');
    if (!random_text(alphabet, out, source)) return "(failed)";
    return out.data();
}

bool only_from(const std::string &text, std::string_view alphabet)
{
    return text.find_first_not_of(alphabet) == std::string::npos;
}

} // namespace

// Bytes map to alphabet[byte % 62]. So 0 and 62 both give index 0, 61 and 247 both give index 61,
// and the rejected 248 and 255 still count among the six bytes read.
TEST(BackhaulCredentials, EachCharacterFromItsOwnUnbiasedDraw)
{
    // 62 characters: bytes from 248 on would favour the first eight and are drawn again.
    replay_bytes({248, 255, 0, 61, 62, 247});
    EXPECT_EQ(draw(kSsidAlphabet, 4, replay_byte), "A0A0");
    EXPECT_EQ(replayed, 6u);
    // 83 characters: bytes from 249 on are drawn again.
    replay_bytes({249, 248, 82, 83});
    // 3 × 83 = 249, so 249 is rejected; 248 % 83 = 82 and 82 give the last character, and 83 gives
    // index 0.
    EXPECT_EQ(draw(kPassphraseAlphabet, 3, replay_byte), "??A");

    // Every accepted byte value once: each character exactly as often as any other.
    for (std::string_view alphabet : {kSsidAlphabet, kPassphraseAlphabet}) {
        std::vector<std::uint8_t> all(256);
        for (int i = 0; i < 256; i++) all[i] = static_cast<std::uint8_t>(i);
        replay_bytes(all);
        // The largest multiple of the alphabet size not above 256: 248 for 62 characters and 249
        // for 83.
        const std::size_t accepted = 256 - 256 % alphabet.size();
        std::vector<char> out(accepted + 1);
        ASSERT_TRUE(random_text(alphabet, out, replay_byte));
        std::map<std::size_t, int> per_position;
        for (std::size_t i = 0; i < accepted; i++)
            per_position[i % alphabet.size()] += out[i] == alphabet[i % alphabet.size()];
        for (const auto &[position, hits] : per_position)
            EXPECT_EQ(hits, int(accepted / alphabet.size())) << position;
    }

    // A source that fails, or never gives a usable byte, gives no text.
    EXPECT_EQ(draw(kSsidAlphabet, 9, broken_source), "(failed)");
    EXPECT_EQ(draw(kSsidAlphabet, 9, stuck_source), "(failed)");
}

namespace
{

class MeshStore : public ::testing::Test
{
  protected:
    PrivateStore store_;
};

} // namespace

TEST_F(MeshStore, CredentialsFromTheKernelSourceOnTheSelectedInterface)
{
    // The selection globals point at radio 0, interface 1, where the credentials are read back.
    // They are reset at the end because later tests share them.
    wlan_idx = 0;
    vwlan_idx = 1;
    ASSERT_EQ(set_up_backhaul_credentials(), 0);
    const std::string ssid = wlan_text(MIB_WLAN_SSID, 0, 1);
    const std::string psk = wlan_text(MIB_WLAN_WPA_PSK, 0, 1);
    // 20 is the 11-character "EasyMeshBH-" prefix plus 9 random characters.
    EXPECT_EQ(ssid.size(), 20u);
    EXPECT_EQ(ssid.substr(0, 11), "EasyMeshBH-");
    EXPECT_TRUE(only_from(ssid.substr(11), kSsidAlphabet)) << ssid;
    EXPECT_EQ(psk.size(), 30u);
    EXPECT_TRUE(only_from(psk, kPassphraseAlphabet)) << psk;
    EXPECT_EQ(wlan_text(MIB_WLAN_WSC_PSK, 0, 1), psk);
    // Fixed settings written beside the credentials, checked by value.
    for (auto [id, value] : {std::pair{MIB_WLAN_WSC_AUTH, 32},
                             {MIB_WLAN_WSC_ENC, 8},
                             {MIB_WLAN_WSC_CONFIGURED, 1},
                             {MIB_WLAN_WPA2_CIPHER_SUITE, 2},
                             {MIB_WLAN_HIDDEN_SSID, 1}})
        EXPECT_EQ(wlan_int(id, 0, 1), value) << id;
    ASSERT_EQ(set_up_backhaul_credentials(), 0);
    // A second call draws fresh credentials.
    EXPECT_NE(wlan_text(MIB_WLAN_SSID, 0, 1), ssid);
    EXPECT_NE(wlan_text(MIB_WLAN_WPA_PSK, 0, 1), psk);

    // Without random data nothing is written.
    EXPECT_EQ(set_up_backhaul_credentials(broken_source), -1);
    // Still unlike the first SSID because the failed call kept the second draw.
    EXPECT_NE(wlan_text(MIB_WLAN_SSID, 0, 1), ssid);
    wlan_idx = 0;
    vwlan_idx = 0;
}

TEST_F(MeshStore, AgentRoleInTheCommittedStore)
{
    wlan_idx = 1;
    vwlan_idx = 3;
    // With radio 1, interface 3 selected beforehand, the call must hand the same selection back.
    ASSERT_EQ(trigger_mesh_by_key(kRoleAgent, 0, "Agent-0001"), 0);
    EXPECT_EQ(wlan_idx, 1);
    EXPECT_EQ(vwlan_idx, 3);
    // Reloads from the committed store, so these checks see only what was committed, not values
    // merely set.
    PrivateStore::reread();
    EXPECT_EQ(mib_int(MIB_MAP_CONTROLLER), kRoleAgent);
    EXPECT_EQ(mib_text(MIB_MAP_DEVICE_NAME), "Agent-0001");
    EXPECT_EQ(mib_int(MIB_DHCP_LEASE_TIME), 480);
    EXPECT_EQ(mib_int(MIB_OP_MODE), 1);
    EXPECT_EQ(mib_int(MIB_DHCP_MODE), 1);
    EXPECT_EQ(mib_int(MIB_REPEATER_ENABLED1), 1);
    EXPECT_EQ(mib_int(MIB_REPEATER_ENABLED2), 0);
    EXPECT_EQ(mib_int(MIB_MAP_CONFIGURED), 0);
    EXPECT_EQ(mib_int(MIB_IS_FIRST_LOGIN), 0);
    EXPECT_EQ(mib_int(MIB_GUIDE_WEB_DONE), 1);
    // The repeater client of radio 0 is the backhaul link; radio 1's is off.
    EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, 0, 5), 0);
    EXPECT_EQ(wlan_int(MIB_WLAN_WSC_DISABLE, 0, 5), 0);
    EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, 0, 5), 128);
    EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, 1, 5), 1);
    EXPECT_EQ(wlan_int(MIB_WLAN_WSC_DISABLE, 1, 5), 1);
    EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, 1, 5), 0);
    // The role on interface 5, and PREP A and B on interfaces 0 to 5, are set on both radios.
    for (int radio = 0; radio < 2; radio++) {
        EXPECT_EQ(wlan_int(MIB_WLAN_ROLE, radio, 5), 1);
        for (int vwlan = 0; vwlan <= 5; vwlan++) {
            EXPECT_EQ(wlan_int(MIB_MAP_PREP_A, radio, vwlan), 1);
            EXPECT_EQ(wlan_int(MIB_MAP_PREP_B, radio, vwlan), 1);
        }
    }
    wlan_idx = 0;
    vwlan_idx = 0;
}

TEST_F(MeshStore, ControllerRoleKeepsBackhaulCredentialsOnlyWhileTheRoleStays)
{
    ASSERT_EQ(trigger_mesh_by_key(kRoleController, kRoleAgent, "Controller-0001"), 0);
    PrivateStore::reread();
    EXPECT_EQ(mib_int(MIB_MAP_CONTROLLER), kRoleController);
    EXPECT_EQ(mib_text(MIB_MAP_DEVICE_NAME), "Controller-0001");
    EXPECT_EQ(mib_int(MIB_REPEATER_ENABLED1), 0);
    EXPECT_EQ(mib_int(MIB_REPEATER_ENABLED2), 0);
    EXPECT_EQ(mib_int(MIB_MAP_CONFIGURED), 0);
    // Radio 0's first virtual AP carries the hidden backhaul network.
    const std::string ssid = wlan_text(MIB_WLAN_SSID, 0, 1);
    EXPECT_EQ(ssid.substr(0, 11), "EasyMeshBH-");
    EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, 0, 1), 0);
    EXPECT_EQ(wlan_int(MIB_WLAN_ENCRYPT, 0, 1), 4);
    EXPECT_EQ(wlan_int(MIB_WLAN_WPA_AUTH, 0, 1), 2);
    EXPECT_EQ(wlan_int(MIB_WLAN_BAND, 0, 1), wlan_int(MIB_WLAN_BAND, 0, 0));
    EXPECT_EQ(wlan_int(MIB_WLAN_HIDDEN_SSID, 0, 1), 1);
    EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, 0, 1), 64);
    EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, 1, 1), 1);
    EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, 1, 1), 0);
    // Enabled access points are fronthaul; the (off) guest networks are left alone.
    for (int radio = 0; radio < 2; radio++) {
        EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, radio, 0), 32);
        EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, radio, 2), 0);
        EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, radio, 5), 1);
        EXPECT_EQ(wlan_int(MIB_MAP_BSS_TYPE, radio, 5), 0);
    }

    // From controller to controller the backhaul SSID is kept. A change from agent draws a new
    // one.
    ASSERT_EQ(trigger_mesh_by_key(kRoleController, kRoleController, "Controller-0001"), 0);
    PrivateStore::reread();
    EXPECT_EQ(wlan_text(MIB_WLAN_SSID, 0, 1), ssid);
    ASSERT_EQ(trigger_mesh_by_key(kRoleController, kRoleAgent, "Controller-0001"), 0);
    PrivateStore::reread();
    EXPECT_NE(wlan_text(MIB_WLAN_SSID, 0, 1), ssid);
}

TEST_F(MeshStore, FailedRoleChangeLeavesNothingForTheNextCommit)
{
    wlan_idx = 1;
    vwlan_idx = 4;
    // Reading WLAN_WLAN_DISABLED now fails, so the role change stops partway and returns -1.
    store_.fail("get WLAN_WLAN_DISABLED\n");
    EXPECT_EQ(trigger_mesh_by_key(kRoleController, 0, "Controller-0001"), -1);
    EXPECT_EQ(wlan_idx, 1);
    EXPECT_EQ(vwlan_idx, 4);
    store_.fail("");
    // Another action commits afterwards: none of the role change goes with it.
    int off = 0;
    ASSERT_EQ(apmib_set(MIB_LED_SWITCH, &off), 1);
    // Any later commit must carry only LED_SWITCH. The checks below expect the store's prior
    // values for everything the role change touched.
    ASSERT_NE(apmib_update(4), 0);
    PrivateStore::reread();
    EXPECT_EQ(mib_int(MIB_LED_SWITCH), 0);
    EXPECT_EQ(mib_int(MIB_MAP_CONTROLLER), 0);
    EXPECT_EQ(mib_text(MIB_MAP_DEVICE_NAME), "");
    EXPECT_EQ(wlan_int(MIB_MAP_PREP_A, 0, 0), 0);
    EXPECT_EQ(wlan_int(MIB_WLAN_WLAN_DISABLED, 0, 5), 1);
    EXPECT_EQ(wlan_text(MIB_WLAN_SSID, 0, 1), "HomeRouter-5G");
    wlan_idx = 0;
    vwlan_idx = 0;
}

namespace
{

int probes;
// probe is true only on the probe whose count equals this value; the count starts at 1, so 0 is
// never reached.
int probes_until_ready; // 0: never ready
int presses;

bool probe()
{
    return ++probes == probes_until_ready;
}

void press()
{
    presses++;
    // Ending the loop lets run_until_pressed return.
    uloop_end();
}

// Runs the loop until the button is pressed (or a generous safety limit passes).
void run_until_pressed()
{
    uloop_timeout limit{};
    limit.cb = [](uloop_timeout *) { uloop_end(); };
    // After 20 s the loop ends anyway, so a wait that never presses fails the test instead of
    // hanging it.
    uloop_timeout_set(&limit, 20000);
    uloop_run();
    uloop_timeout_cancel(&limit);
}

class MeshWaitLoop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(uloop_init(), 0);
        probes = presses = probes_until_ready = 0;
    }
    void TearDown() override { uloop_done(); }
};

} // namespace

TEST_F(MeshWaitLoop, PressesAfterTheBoundWhenTheDaemonNeverComesAndNeverWaitsAgain)
{
    // The daemon's bound, polled every millisecond instead of every second.
    MeshWait wait(kMeshWaitBound, 1, probe, press);
    wait.arm();
    run_until_pressed();
    // 90 is kMeshWaitBound: each of its probes failed, and the pressing poll did not probe.
    EXPECT_EQ(probes, 90);
    EXPECT_EQ(wait.waited(), 90);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(wait.armed());
    // The count is kept for the life of the process: a later wait presses at once.
    wait.arm();
    run_until_pressed();
    EXPECT_EQ(probes, 90);
    EXPECT_EQ(presses, 2);
}

TEST_F(MeshWaitLoop, PressesAsSoonAsTheDaemonIsReady)
{
    probes_until_ready = 3;
    MeshWait wait(kMeshWaitBound, 1, probe, press);
    wait.arm();
    // A second key press re-arms the same wait.
    wait.arm();
    run_until_pressed();
    EXPECT_EQ(probes, 3);
    // Probes 1 and 2 failed and were counted; the third succeeded and pressed without counting.
    EXPECT_EQ(wait.waited(), 2);
    EXPECT_EQ(presses, 1);
}

TEST(ProcessLookup, FindsProcessesByTheirName)
{
    EXPECT_EQ(find_pid_by_name("init"), 1);
    // A name no other process should have, at most 10 characters, within the 15 that PR_SET_NAME
    // keeps.
    const std::string name = "tskd-" + std::to_string(getpid() % 100000);
    EXPECT_EQ(find_pid_by_name(name), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    // The child renames itself, signals through the pipe, then sleeps until it is killed.
    if (child == 0) {
        prctl(PR_SET_NAME, name.c_str());
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    // Waiting for the child's byte makes the lookup run only after the rename.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(find_pid_by_name(name), child);
    kill(child, SIGKILL);
    // Reaping the child removes its pid before the last lookup expects 0.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(find_pid_by_name(name), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(WanLink, ReadFromTheLinkFileOfTheWanPort)
{
    TempDir drivers;
    setenv("PLAT_DRIVER_ROOT", drivers.path().c_str(), 1);
    mkdir(drivers.file("proc").c_str(), 0755);
    mkdir(drivers.file("proc/eth1").c_str(), 0755);
    const std::string link = drivers.file("proc/eth1/link_status");
    EXPECT_FALSE(wan_link_up()); // missing counts as down
    // Traced through the first-byte rule: '1' and '2' are up, '0' and an empty file are down.
    for (auto [content, up] : {std::pair{"1\n", true}, {"0\n", false}, {"", false}, {"2", true}}) {
        write_file(link, content);
        EXPECT_EQ(wan_link_up(), up) << '"' << content << '"';
    }
    unsetenv("PLAT_DRIVER_ROOT");
}
