// The Wi-Fi driver's requests: names are checked before anything else, and in a host build the
// simulated driver answers from its fixture folder, inside the caller's block, and writes the
// requests that remove or block a station to the command log.
#include "libkit.h"
#include "test_support.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kit_test;

namespace {

// A station block as the driver prints it in /proc/IFNAME/sta_info.
std::string station(int number, const std::string &hwaddr, int rssi, int link_time,
                    const std::string &rate = "144")
{
    // The rssi line carries the raw value and that value minus 100 as dBm; tx_packets 11 and
    // rx_bytes 2000 are fixed, so the table checks can expect them in every record.
    return std::to_string(number) + ": stat_info...\n" + "    hwaddr: " + hwaddr + "\n" +
           "    rssi: " + std::to_string(rssi) + " (" + std::to_string(rssi - 100) + " dBm)\n" +
           "    link_time: " + std::to_string(link_time) + " sec\n" + "    tx_packets: 11\n" +
           "    rx_bytes: 2000\n" + "    current_tx_rate: " + rate + "\n";
}

std::string hwaddr(int i)
{
    char text[13];
    // Twelve hex digits and the NUL fill text[13]; i & 0xff keeps the last byte to two digits, so
    // hwaddr(3) is "021122334403".
    std::snprintf(text, sizeof text, "0211223344%02x", i & 0xff);
    return text;
}

std::string table(int count)
{
    std::string text = "-- STA info table -- (active: " + std::to_string(count) + ")\n";
    for (int i = 1; i <= count; ++i)
        text += station(i, hwaddr(i), 40 + i % 50, 100 + i);
    return text;
}

// Each test gets a fresh TempDir; only wlan0 and wlan1-vap0 get folders, so any other name, such
// as wlan1, stands for an interface that does not exist.
class SimWifiDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third argument 1 overwrites the variables, so each test points the driver at its own
        // folder and log.
        setenv("PLAT_DRIVER_ROOT", dir.file("drv").c_str(), 1);
        setenv("KIT_COMMAND_LOG", dir.file("cmd.log").c_str(), 1);
        for (const char *name : {"wlan0", "wlan1-vap0"}) {
            std::filesystem::create_directories(dir.file("drv/wifi/") + name + "/mib");
            std::filesystem::create_directories(dir.file("drv/proc/") + name);
        }
    }
    void TearDown() override
    {
        // dir is destroyed with the fixture after TearDown, removing the folder; unsetting here
        // keeps the variables from naming it once it is gone.
        unsetenv("PLAT_DRIVER_ROOT");
        unsetenv("KIT_COMMAND_LOG");
    }
    void stations(const std::string &ifname, const std::string &text)
    {
        write_file(dir.file("drv/proc/" + ifname + "/sta_info"), text);
    }
    void mib(const std::string &ifname, const std::string &name, const std::string &value)
    {
        write_file(dir.file("drv/wifi/" + ifname + "/mib/" + name), value + "\n");
    }
    std::string sta_info(const std::string &ifname)
    {
        return read_file(dir.file("drv/proc/" + ifname + "/sta_info"));
    }
    // A request on a heap block of exactly `size` bytes (the sanitizer sees any overrun).
    int request(const char *ifname, unsigned long number, std::vector<std::uint8_t> &out,
                std::size_t size, std::uint16_t flags = 0, const std::string &input = "")
    {
        // The block starts zeroed and the input is cut to size with no terminator of its own,
        // which lets a test hand the driver a name missing its NUL.
        auto block = exact_buffer(size, 0);
        std::memcpy(block.get(), input.data(), std::min(input.size(), size));
        // length is 16 bits, so size must stay below 65536; the largest block here, 65 × 348 =
        // 22620, fits.
        plat_wlan_req req{block.get(), static_cast<std::uint16_t>(size), flags};
        const int rc = plat_wlan_ioctl(ifname, number, &req);
        // out takes as many bytes as req.length holds after the call, so it mirrors what the
        // driver left in the request.
        out.assign(block.get(), block.get() + req.length);
        return rc;
    }
    static std::int32_t int_at(const std::vector<std::uint8_t> &b, std::size_t at)
    {
        std::int32_t v;
        std::memcpy(&v, b.data() + at, sizeof v);
        return v;
    }
    static std::string hex(const std::vector<std::uint8_t> &b, std::size_t at, std::size_t n)
    {
        std::string out;
        char byte[3];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", b[at + i]);
            out += byte;
        }
        return out;
    }

    TempDir dir;
};

} // namespace

// Names reach an interface request and, in a host build, a path: anything but a plain interface
// name is refused before either.
TEST(WifiDriverNames, OnlyPlainInterfaceNamesAreAsked)
{
    // errno is cleared before each call so EINVAL comes from that call; the set covers null and
    // empty names, dot names, slashes, a space, a shell separator, extra characters after a VAP
    // suffix and a trailing newline.
    const char *refused[] = {nullptr,        "",          ".",           "..",
                             "../wlan0",     "wlan0/sta", "wlan0 x",     "wlan0;reboot",
                             "wlan0-vap0xyz123", "wlan0\n"};
    for (const char *name : refused) {
        errno = 0;
        EXPECT_EQ(plat_wlan_ioctl(name, PLAT_WLAN_GET_NAME, nullptr), -1) << (name ? name : "NULL");
        EXPECT_EQ(errno, EINVAL) << (name ? name : "NULL");
    }
}

TEST_F(SimWifiDriver, AnInterfaceExistsWhileItsFolderDoes)
{
    // PLAT_WLAN_GET_NAME needs no block, so a null request only checks that the interface folder
    // exists.
    EXPECT_EQ(plat_wlan_ioctl("wlan0", PLAT_WLAN_GET_NAME, nullptr), 0);
    EXPECT_EQ(plat_wlan_ioctl("wlan1-vap0", PLAT_WLAN_GET_NAME, nullptr), 0);
    errno = 0;
    EXPECT_EQ(plat_wlan_ioctl("wlan1", PLAT_WLAN_GET_NAME, nullptr), -1);
    EXPECT_EQ(errno, ENODEV);
    // Requests that carry a block need one.
    errno = 0;
    EXPECT_EQ(plat_wlan_ioctl("wlan0", PLAT_WLAN_GET_STA_NUM, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<std::uint8_t> out;
    errno = 0;
    // 0x8B99 is a request number the simulated driver does not serve, hence EOPNOTSUPP rather than
    // EINVAL.
    EXPECT_EQ(request("wlan0", 0x8B99, out, 16), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
}

TEST_F(SimWifiDriver, StationCountAndTableComeFromTheStaInfoFile)
{
    std::vector<std::uint8_t> out;
    // No table file: no stations.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_STA_NUM, out, 4), 0);
    EXPECT_EQ(int_at(out, 0), 0);

    stations("wlan0", table(3));
    // The ax variant sends every request as PLAT_WLAN_GET_MIB with the real request in the flags;
    // both paths must give the same count and table.
    for (const bool ax : {false, true}) {
        SCOPED_TRACE(ax ? "ax driver" : "classic driver");
        const unsigned long num = ax ? PLAT_WLAN_GET_MIB : PLAT_WLAN_GET_STA_NUM;
        const unsigned long tbl = ax ? PLAT_WLAN_GET_MIB : PLAT_WLAN_GET_STA_TABLE;
        ASSERT_EQ(request("wlan0", num, out, 4, ax ? PLAT_WLAN_GET_STA_NUM : 0), 0);
        EXPECT_EQ(int_at(out, 0), 3);
        // Four 48-byte records: record 0 stays zero and station i sits at i × 48, with its MAC at
        // +2, tx_packets at +8, the flag byte at +20, rssi at +23, link_time at +24 and rx_bytes
        // at +36.
        ASSERT_EQ(request("wlan0", tbl, out, 4 * 48, ax ? PLAT_WLAN_GET_STA_TABLE : 0), 0);
        EXPECT_EQ(hex(out, 0, 48), std::string(96, '0')) << "the leading record stays empty";
        for (int i = 1; i <= 3; ++i) {
            const std::size_t r = static_cast<std::size_t>(i) * 48;
            EXPECT_EQ(hex(out, r + 2, 6), hwaddr(i));
            EXPECT_EQ(out[r + 23], 40 + i);
            EXPECT_EQ(int_at(out, r + 24), 100 + i);
            EXPECT_EQ(int_at(out, r + 8), 11);
            EXPECT_EQ(int_at(out, r + 36), 2000);
            EXPECT_EQ(out[r + 20] & 0x04, 0x04) << "associated";
        }
    }
    // Too small a block for the count.
    errno = 0;
    EXPECT_EQ(request("wlan0", PLAT_WLAN_GET_STA_NUM, out, 2), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SimWifiDriver, AnswersStayInsideTheCallersBlock)
{
    stations("wlan0", table(70));
    std::vector<std::uint8_t> out;
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_STA_NUM, out, 4), 0);
    EXPECT_EQ(int_at(out, 0), 70) << "the driver tells its own count";
    // Room for the leading record and two stations.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_STA_TABLE, out, 3 * 48 + 47), 0);
    EXPECT_EQ(hex(out, 2 * 48 + 2, 6), hwaddr(2));
    EXPECT_EQ(hex(out, 3 * 48, 47), std::string(94, '0'));
    // Extra records: 65 of them at most, whatever the count.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_STA_EXTRA, out, 65 * 88), 0);
    EXPECT_EQ(hex(out, 64 * 88 + 2, 6), hwaddr(64));
    errno = 0;
    // A block of 65 × 20 = 1300 bytes is refused, while blocks of 65 × 76, 88 or 348 bytes are
    // accepted in the next test.
    EXPECT_EQ(request("wlan0", PLAT_WLAN_GET_STA_EXTRA, out, 65 * 20), -1);
    EXPECT_EQ(errno, EINVAL);
    // A text setting longer than the block is cut, NUL-terminated.
    mib("wlan0", "ssid", "A-rather-long-network-name");
    // Eight bytes give seven characters and the terminator.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 8, 0, "ssid"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data())), "A-rathe");
    errno = 0;
    // 43 bytes are refused for the link state, which the later test reads from a 44-byte block.
    EXPECT_EQ(request("wlan0", PLAT_WLAN_GET_BSS_INFO, out, 43), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SimWifiDriver, ExtraRecordsTakeTheirSizeFromTheBlock)
{
    stations("wlan1-vap0", table(2));
    // Each size is tried as exactly 65 records, and the rate text sits 20 bytes before the end of
    // every record whatever its size.
    for (const std::size_t record : {std::size_t{76}, std::size_t{88}, std::size_t{348}}) {
        SCOPED_TRACE(record);
        std::vector<std::uint8_t> out;
        ASSERT_EQ(request("wlan1-vap0", PLAT_WLAN_GET_STA_EXTRA, out, 65 * record), 0);
        for (int i = 1; i <= 2; ++i) {
            const std::size_t r = static_cast<std::size_t>(i) * record;
            EXPECT_EQ(hex(out, r + 2, 6), hwaddr(i));
            EXPECT_EQ(out[r + 23], 40 + i);
            EXPECT_EQ(int_at(out, r + 24), 100 + i);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[r + record - 20])), "144");
        }
    }
}

TEST_F(SimWifiDriver, SettingsAreNumbersOrText)
{
    mib("wlan0", "channel", "36");
    mib("wlan0", "monitor_sta_enabled", "1");
    mib("wlan0", "ssid", "1234");
    std::vector<std::uint8_t> out;
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 32, 0, "channel"), 0);
    EXPECT_EQ(int_at(out, 0), 36);
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 32, 0, "monitor_sta_enabled"), 0);
    EXPECT_EQ(int_at(out, 0), 1);
    // "1234" would pass for a number, yet an SSID comes back as text; channel and
    // monitor_sta_enabled come back as int32 values.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 33, 0, "ssid"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data())), "1234") << "an SSID is text";
    for (const char *bad : {"nosuch", "../mib/channel", "", "channel;x"}) {
        errno = 0;
        EXPECT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 32, 0, bad), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    // A name without its NUL inside the block is refused.
    errno = 0;
    // "channel" has seven characters, so a 7-byte block drops its NUL.
    EXPECT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 7, 0, "channel"), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SimWifiDriver, LinkStateIsStateAndSsid)
{
    mib("wlan0", "state", "4");
    mib("wlan0", "ssid", "Upstream");
    std::vector<std::uint8_t> out;
    // The state is an int32 at offset 0 and the SSID a NUL-terminated text at offset 11.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_BSS_INFO, out, 44), 0);
    EXPECT_EQ(int_at(out, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[11])), "Upstream");
}

TEST_F(SimWifiDriver, RemovalsAndBlocksReachTheTableAndTheCommandLog)
{
    stations("wlan1-vap0", table(3));
    std::vector<std::uint8_t> out;
    // Delete-station request: the second station leaves, the others are numbered again.
    ASSERT_EQ(request("wlan1-vap0", PLAT_WLAN_DEL_STA, out, 32, 0, hwaddr(2) + "no"), 0);
    const std::string after = sta_info("wlan1-vap0");
    EXPECT_EQ(after.find(hwaddr(2)), std::string::npos) << after;
    EXPECT_NE(after.find("-- STA info table -- (active: 2)"), std::string::npos) << after;
    EXPECT_NE(after.find("2: stat_info...\n    hwaddr: " + hwaddr(3)), std::string::npos) << after;
    ASSERT_EQ(request("wlan1-vap0", PLAT_WLAN_GET_STA_NUM, out, 4), 0);
    EXPECT_EQ(int_at(out, 0), 2);

    // The driver command 9 (disassociate): reason, then the MAC.
    std::string cmd(10, '\0');
    // Byte 0 holds the command 9, byte 2 the reason 1, and bytes 4 to 9 the MAC, ten bytes in all.
    cmd[0] = 9;
    cmd[2] = 1;
    const unsigned char third[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x03}; // hwaddr(3)
    std::memcpy(cmd.data() + 4, third, 6);
    ASSERT_EQ(request("wlan1-vap0", PLAT_WLAN_DRV_CMD, out, 10, 0, cmd), 0);
    EXPECT_EQ(sta_info("wlan1-vap0").find(hwaddr(3)), std::string::npos);

    // Blocking keeps the station and lists it.
    std::string block(12, '\0');
    const unsigned char mac[6] = {0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x22};
    std::memcpy(block.data(), mac, 6);
    // Blocking goes through PLAT_WLAN_GET_MIB with PLAT_WLAN_AX_BLOCK_STA in the flags; the MAC
    // fills the first six of twelve bytes, and the interface's blocked file lists it in colon
    // form.
    ASSERT_EQ(request("wlan0", PLAT_WLAN_GET_MIB, out, 12, PLAT_WLAN_AX_BLOCK_STA, block), 0);
    EXPECT_EQ(read_file(dir.file("drv/wifi/wlan0/blocked")), "aa:bb:cc:00:11:22\n");

    // Removing a station that is not there changes nothing and is no error.
    ASSERT_EQ(request("wlan1-vap0", PLAT_WLAN_DEL_STA, out, 15, 0, "0a0b0c0d0e0fno"), 0);
    // One log line per request in call order: the delete request and driver command 9 both log as
    // disassoc, and the absent station is logged all the same.
    EXPECT_EQ(read_lines(dir.file("cmd.log")),
              (std::vector<std::string>{"@ wifi-driver wlan1-vap0 disassoc 02:11:22:33:44:02",
                                        "@ wifi-driver wlan1-vap0 disassoc 02:11:22:33:44:03",
                                        "@ wifi-driver wlan0 block aa:bb:cc:00:11:22",
                                        "@ wifi-driver wlan1-vap0 disassoc 0a:0b:0c:0d:0e:0f"}));
    // Text that is no MAC is refused.
    errno = 0;
    // "zz" is no hex pair, so the text is refused.
    EXPECT_EQ(request("wlan1-vap0", PLAT_WLAN_DEL_STA, out, 15, 0, "zz0b0c0d0e0fno"), -1);
    EXPECT_EQ(errno, EINVAL);
}
