// Several programs on one store: private uncommitted writes, commits seen without restart,
// commits merged entry by entry, factory reset, and a committer killed at random moments.
#include "store_fixture.h"

#include <signal.h>

#include <chrono>
#include <random>

#include "store_file.h"

namespace apmib_test {
namespace {

namespace file = apmib::file;

// Plain accessors for child processes, which report through their exit code.
int int_of(int id)
{
    int v = -1;
    return apmib_get(id, &v) == 1 ? v : -1;
}
std::string text_of(int id)
{
    char text[512] = {};
    return apmib_get(id, text) == 1 ? text : "<failed>";
}
std::string ip_of(int id)
{
    in_addr addr{};
    return apmib_get(id, &addr) == 1 ? inet_ntoa(addr) : "<failed>";
}
bool set_ip_in(int id, const char *text)
{
    in_addr addr{};
    return inet_pton(AF_INET, text, &addr) == 1 && apmib_set(id, &addr) == 1;
}

using ProcessTest = StoreTest;

TEST_F(ProcessTest, OwnWritesStayPrivateAndCommitsShowWithoutRestart)
{
    Child other([](Child &self) {
        apmib_reinit(); // a program of its own
        self.receive();
        if (text_of(MIB_LAN_DOMAIN) != "") return 10; // the parent's write is not committed
        const int bridge = 1;
        if (apmib_set(MIB_OP_MODE, &bridge) != 1 || apmib_update(4) != 1) return 11;
        self.send('b');
        self.receive();
        if (text_of(MIB_LAN_DOMAIN) != "parent.lan") return 12; // committed meanwhile
        if (int_of(MIB_OP_MODE) != 1) return 13;
        return 0;
    });

    set_text(MIB_LAN_DOMAIN, "parent.lan");
    other.send('a');
    ASSERT_EQ(other.receive(), 'b');
    EXPECT_EQ(get_int(MIB_OP_MODE), 1) << "the other program's commit";
    EXPECT_EQ(get_text(MIB_LAN_DOMAIN), "parent.lan") << "still our own write";
    ASSERT_EQ(apmib_update(4), 1);
    other.send('c');
    EXPECT_EQ(other.wait(), 0);
}

TEST_F(ProcessTest, CommitMergesOnlyOwnWritesOverAnotherCommit)
{
    // Written here before the other program commits; nothing is read here in between.
    set_ip(MIB_DMZ_HOST, "192.168.1.50");
    set_text(MIB_LAN_DOMAIN, "ours");

    Child other([](Child &) {
        apmib_reinit();
        const int bridge = 1;
        if (!set_ip_in(MIB_LAN_IP_ADDR, "10.0.0.9") || apmib_set(MIB_OP_MODE, &bridge) != 1 ||
            apmib_set(MIB_LAN_DOMAIN, "theirs") != 1 || apmib_update(4) != 1)
            return 10;
        return 0;
    });
    ASSERT_EQ(other.wait(), 0);

    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.0.0.9") << "theirs, not our stale copy";
    EXPECT_EQ(get_int(MIB_OP_MODE), 1);
    EXPECT_EQ(get_ip(MIB_DMZ_HOST), "192.168.1.50");
    EXPECT_EQ(get_text(MIB_LAN_DOMAIN), "ours") << "both wrote it: the later commit wins";
}

TEST_F(ProcessTest, FactoryResetSequence)
{
    const std::uint8_t mac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    set_ip(MIB_LAN_IP_ADDR, "10.0.0.1");
    set_int(MIB_IS_FIRST_LOGIN, 0);
    ASSERT_EQ(apmib_set(MIB_HW_LAN_MAC_ADDR, mac), 1);
    wlan_idx = 1;
    set_text(MIB_WLAN_SSID, "renamed");
    wlan_idx = 0;
    Bytes row(APMIB_SIZEOF_MIB_STATIC_DHCP_TBL, 1);
    ASSERT_EQ(apmib_set(APMIB_TBL_ADD(MIB_STATIC_DHCP_TBL_NUM), row.data()), 1);
    ASSERT_EQ(apmib_update(4), 1);
    set_int(MIB_OP_MODE, 1); // never committed

    // A program that read the customised store before the reset.
    Child other([](Child &self) {
        apmib_reinit();
        if (ip_of(MIB_LAN_IP_ADDR) != "10.0.0.1") return 10;
        self.send('r');
        self.receive();
        if (ip_of(MIB_LAN_IP_ADDR) != "192.168.1.1") return 11;
        if (int_of(MIB_STATIC_DHCP_TBL_NUM) != 0) return 12;
        return 0;
    });
    ASSERT_EQ(other.receive(), 'r');

    ASSERT_EQ(apmib_updateDef(), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    ASSERT_EQ(apmib_update(4), 1);

    other.send('g');
    EXPECT_EQ(other.wait(), 0);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "192.168.1.1");
    EXPECT_EQ(get_int(MIB_IS_FIRST_LOGIN), 1);
    EXPECT_EQ(get_int(MIB_OP_MODE), 0);
    EXPECT_EQ(get_int(MIB_STATIC_DHCP_TBL_NUM), 0);
    wlan_idx = 1;
    EXPECT_EQ(get_text(MIB_WLAN_SSID), "HomeRouter-2.4G");
    wlan_idx = 0;
    std::uint8_t kept[6] = {};
    ASSERT_EQ(apmib_get(MIB_HW_LAN_MAC_ADDR, kept), 1);
    EXPECT_EQ(std::memcmp(kept, mac, 6), 0) << "hardware entries survive a factory reset";
}

// A program committing in a loop is killed at random moments; until then this process keeps
// reading the file. Every read, and the file left after the kill, must load with valid
// checksums and hold one whole commit: the two entries written together agree.
TEST_F(ProcessTest, KilledCommitterNeverLeavesATornStore)
{
    set_int(MIB_PPP_IDLE_TIME, 0);
    set_text(MIB_LAN_DOMAIN, "0");
    ASSERT_EQ(apmib_update(4), 1);

    const apmib::Entry &counter = *apmib::find_entry(MIB_PPP_IDLE_TIME);
    const apmib::Entry &label = *apmib::find_entry(MIB_LAN_DOMAIN);
    int last = 0;
    // The commit in the file: counter and label agree, and it is not older than the last seen.
    auto check_file = [&] {
        auto loaded = file::load(store_path_);
        ASSERT_EQ(loaded.status, file::Status::Ok) << loaded.why;
        int value = -1;
        std::memcpy(&value, loaded.image.cells[counter.first_cell].data(), sizeof value);
        const Bytes &text = loaded.image.cells[label.first_cell];
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(text.data())), std::to_string(value));
        ASSERT_GE(value, last) << "an older commit came back";
        last = value;
    };

    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> run_us(0, 5000);
    for (int round = 1; round <= 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child committer([round](Child &self) {
            apmib_reinit();
            self.send('r');
            for (int i = 1;; ++i) {
                const int value = round * 100000 + i;
                const std::string text = std::to_string(value);
                if (apmib_set(MIB_PPP_IDLE_TIME, &value) != 1 ||
                    apmib_set(MIB_LAN_DOMAIN, text.c_str()) != 1 || apmib_update(4) != 1)
                    return 10;
            }
        });
        ASSERT_EQ(committer.receive(), 'r');
        const auto kill_at =
            std::chrono::steady_clock::now() + std::chrono::microseconds(run_us(random));
        while (std::chrono::steady_clock::now() < kill_at) ASSERT_NO_FATAL_FAILURE(check_file());
        ::kill(committer.pid(), SIGKILL);
        ASSERT_EQ(committer.wait(), -1) << "the committer stopped by itself";
        ASSERT_NO_FATAL_FAILURE(check_file());
    }

    StderrCapture err;
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_int(MIB_PPP_IDLE_TIME), last);
    EXPECT_TRUE(err.lines().empty());
}

} // namespace
} // namespace apmib_test
