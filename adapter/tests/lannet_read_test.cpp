// The client inventory /var/lannetinfo: reading under the record lock, and its views.
#include "sys_test_support.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

namespace adapter_test {
namespace {

// A record for one client. The defaults describe a wired client on eth0, port 0, whose connect
// time of 100 and update time of 160 give the online time of 60 that the tests expect. Setting
// statistics to false leaves out the statistics object.
struct Client {
    std::string mac;
    std::string ip = "192.168.1.100";
    std::string ifname = "eth0";
    int port = 0;
    std::string name = "host";
    long long rx_bytes = 1000, tx_bytes = 2000;
    long long connect = 100, update = 160;
    bool statistics = true;
};

// Builds one client record as JSON text. The fixed statistics numbers (866, 1200, 11, 22 and 3 to
// 8) are what the view tests check field by field. Only the two byte counters come from the
// Client.
std::string json_of(const Client &c)
{
    std::string s = "{\"macAddress\":\"" + c.mac + "\",\"update time\":" + std::to_string(c.update) +
                    ",\"connect time\":" + std::to_string(c.connect) + ",\"device name\":\"" +
                    c.name + "\",\"ipAddress\":\"" + c.ip + "\",\"port\":" +
                    std::to_string(c.port) + ",\"interface\":\"" + c.ifname + "\"";
    if (c.statistics)
        s += ",\"statistics\":{\"rx linkspeed\":866,\"tx linkspeed\":1200,\"rx rate_rt\":11,"
             "\"tx rate_rt\":22,\"rx bytes\":" +
             std::to_string(c.rx_bytes) + ",\"tx bytes\":" + std::to_string(c.tx_bytes) +
             ",\"rx packets\":3,\"tx packets\":4,\"rx errors\":5,\"tx errors\":6,"
             "\"rx discards\":7,\"tx discards\":8}";
    return s + "}";
}

// Wraps the records in the inventory object, with the uptime fixed at 200. A comma goes only
// between records, so an empty vector gives an empty clients array.
std::string inventory(const std::vector<Client> &clients)
{
    std::string s = "{\"now uptime\":200,\"clients\":[";
    for (std::size_t i = 0; i < clients.size(); ++i) s += (i ? "," : "") + json_of(clients[i]);
    return s + "]}";
}

// The number is split into a high and a low byte, so 258 gives 02:00:00:00:01:02. That allows up
// to 65536 distinct MACs, and the 18-byte buffer holds 17 characters plus the terminator.
std::string mac_n(int n)
{
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", n >> 8, n & 0xff);
    return text;
}

// The address is taken as stored in the records, in network byte order. The text from inet_ntoa is
// copied into the string before any later call can reuse its buffer.
std::string ip_of(uint32_t ip)
{
    in_addr a{ip};
    return inet_ntoa(a);
}

class Clients : public AdapterTest {
protected:
    void write(const std::string &text) { write_text(platadapter::files().lannetinfo, text); }
    void write(const std::vector<Client> &clients) { write(inventory(clients)); }
    // Three clients: one wired on eth0 port 0, a guest on wlan1-vap0 port 8, and one on wlan0
    // whose MAC is written in upper case so that the reader's normalisation to lower case shows.
    std::vector<Client> mixed()
    {
        Client wired{"02:aa:bb:cc:dd:01"};
        wired.rx_bytes = 5000000000LL; // past 2 GiB and 4 GiB
        wired.tx_bytes = 2147483648LL;
        Client guest{"02:aa:bb:cc:dd:02", "192.168.1.101", "wlan1-vap0", 8, "galaxy-s20"};
        Client fast{"02:AA:BB:CC:DD:03", "192.168.1.102", "wlan0", 8, "my-laptop"};
        return {wired, guest, fast};
    }
};

// One read gives all three records in file order. The online time is update minus connect (160 -
// 100 = 60), and the medium follows the interface. put_lan_net_info must accept nullptr.
TEST_F(Clients, RecordsOfWiredAndWirelessClients)
{
    write(mixed());
    lan_net_info *info = nullptr;
    unsigned count = 0;
    ASSERT_EQ(get_lan_net_info(&info, &count), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(platadapter::mac_text(info[0].mac), "02:aa:bb:cc:dd:01");
    EXPECT_EQ(ip_of(info[0].ip), "192.168.1.100");
    EXPECT_EQ(info[0].medium, LANNET_MEDIUM_WIRED);
    EXPECT_EQ(info[0].port, 0);
    EXPECT_STREQ(info[0].ifname, "eth0");
    EXPECT_EQ(info[0].online_time, 60);
    EXPECT_EQ(info[0].connect_time, 100);
    EXPECT_EQ(info[0].update_time, 160);
    EXPECT_EQ(info[0].rx_bytes, 5000000000LL); // whole, not saturated at 2 GiB
    EXPECT_EQ(info[0].tx_bytes, 2147483648LL);
    EXPECT_EQ(info[0].rx_linkspeed, 866);
    EXPECT_EQ(info[0].tx_rate_rt, 22);
    EXPECT_EQ(info[0].rx_discards, 7);
    EXPECT_EQ(info[0].tx_discards, 8);
    EXPECT_EQ(info[1].medium, LANNET_MEDIUM_WIRELESS);
    EXPECT_STREQ(info[1].device_name, "galaxy-s20");
    EXPECT_EQ(platadapter::mac_text(info[2].mac), "02:aa:bb:cc:dd:03");
    put_lan_net_info(info);
    put_lan_net_info(nullptr);
}

TEST_F(Clients, ViewsOfTheInventory)
{
    // The guest network of the 2.4 GHz radio (wlan1-vap0 is vwlan 1).
    wlan_idx = 1;
    vwlan_idx = 1;
    ASSERT_EQ(apmib_set(MIB_WLAN_SSID, "Guests-2G"), 1);
    wlan_idx = 0;
    vwlan_idx = 3; // the caller's selection stays as it was
    write(mixed());

    lan_dev_info all[8];
    unsigned count = 0;
    ASSERT_EQ(plat_lan_get_lan_dev_info(all, 8, &count), 0);
    ASSERT_EQ(count, 3u);
    // Filling in the SSIDs switches the radio selection internally, and the view must restore the
    // caller's values 0 and 3.
    EXPECT_EQ(wlan_idx, 0);
    EXPECT_EQ(vwlan_idx, 3);
    // eth0 gives the wired type, wlan1 the 2.4 GHz type and wlan0 the 5 GHz type. The wlan0 SSID
    // comes from the store as the fixture sets it up.
    EXPECT_EQ(all[0].conn_type, LANNET_CONN_WIRED);
    EXPECT_EQ(all[1].conn_type, LANNET_CONN_2G);
    EXPECT_EQ(all[2].conn_type, LANNET_CONN_5G);
    EXPECT_STREQ(all[0].ssid, "");
    EXPECT_STREQ(all[1].ssid, "Guests-2G");
    EXPECT_STREQ(all[2].ssid, "HomeRouter-5G");
    EXPECT_EQ(all[1].rssi, 50); // no radio knows the station here
    EXPECT_EQ(all[0].rssi, 0);
    EXPECT_STREQ(all[0].rx_linkspeed, "866");
    EXPECT_STREQ(all[0].tx_linkspeed, "1200");
    // The full view keeps only the low 32 bits of the 5000000000 byte count. Up speed is taken
    // from tx rate_rt (22) and down speed from rx rate_rt (11).
    EXPECT_EQ(all[0].rx_bytes, static_cast<uint32_t>(5000000000LL)); // low 32 bits
    EXPECT_EQ(all[0].up_speed, 22u);
    EXPECT_EQ(all[0].down_speed, 11u);
    EXPECT_EQ(all[0].rx_dropped, 7u);
    EXPECT_EQ(all[0].online_time, 60u);

    lan_dev_info part[8];
    int n = 0;
    // The wireless view keeps file order and skips the wired client. A limit of 1 caps the count
    // at 1.
    ASSERT_EQ(plat_lan_get_wifi_client_info(part, 8, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(part[0].ifname, "wlan1-vap0");
    EXPECT_STREQ(part[1].ifname, "wlan0");
    ASSERT_EQ(plat_lan_get_wifi_client_info(part, 1, &n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(plat_lan_get_wired_client_info(part, 8, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(part[0].ifname, "eth0");
    ASSERT_EQ(plat_lan_get_client_num(&n), 0);
    EXPECT_EQ(n, 3);

    cmcc_lan_dev_info cmcc[8];
    ASSERT_EQ(plat_cmcc_get_lanDevInfo(cmcc, 8, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(cmcc[1].conn_type, LANNET_CONN_2G);
    EXPECT_STREQ(cmcc[1].dev_name, "galaxy-s20");
    EXPECT_EQ(cmcc[0].up_speed, 22u);

    // In the layer-2 list the wired client's phy_id is its port 0, and a wireless client gets -1.
    l2_entry l2[8];
    ASSERT_EQ(plat_ethernet_get_l2_list(l2, 8, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(l2[0].phy_id, 0);
    EXPECT_EQ(l2[1].phy_id, -1);
    EXPECT_EQ(platadapter::mac_text(l2[1].mac), "02:aa:bb:cc:dd:02");
}

TEST_F(Clients, AWirelessClientOnAnInterfaceOfNoRadioHasNoSsid)
{
    // vap7 is past the virtual interfaces that wlan0 has. The client is still typed 5 GHz from its
    // wlan0 prefix, but it gets an empty SSID and an error line.
    Client odd{"02:aa:bb:cc:dd:09", "192.168.1.109", "wlan0-vap7", 8};
    write({odd});
    lan_dev_info all[2];
    unsigned count = 0;
    StdoutCapture out;
    ASSERT_EQ(plat_lan_get_lan_dev_info(all, 2, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(all[0].conn_type, LANNET_CONN_5G);
    EXPECT_STREQ(all[0].ssid, "");
    EXPECT_NE(out.text().find("invalid virtual wlan interface index number[7]!"), std::string::npos);
}

TEST_F(Clients, OneClientWithoutStatisticsSpoilsTheWholeRead)
{
    auto clients = mixed();
    clients[1].statistics = false;
    write(clients);
    // The pointer and count start as non-zero values, so the test shows that a failed read resets
    // them to nullptr and 0.
    lan_net_info *info = reinterpret_cast<lan_net_info *>(0x1);
    unsigned count = 9;
    EXPECT_EQ(get_lan_net_info(&info, &count), -1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(count, 0u);
    lan_dev_info all[4];
    unsigned n = 7;
    // Every view reads through the same parser, so one bad record makes each of them fail with its
    // count set to 0.
    EXPECT_EQ(plat_lan_get_lan_dev_info(all, 4, &n), -1);
    EXPECT_EQ(n, 0u);
    int m = 7;
    EXPECT_EQ(plat_lan_get_wired_client_info(all, 4, &m), -1);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(plat_lan_get_client_num(&m), -1);
    EXPECT_EQ(m, 0);
}

TEST_F(Clients, UnreadableFiles)
{
    const std::string cases[] = {
        "",
        "not json",
        "{\"now uptime\":1}",
        "{\"clients\":{}}",
        "{\"clients\":[{\"macAddress\":\"02:aa:bb:cc:dd\"}]}",
        // A key of the wrong type counts as missing.
        "{\"clients\":[" + json_of(Client{"02:aa:bb:cc:dd:01"}).replace(1, 0, "\"port\":\"1\",") +
            "]}",
    };
    lan_net_info *info = nullptr;
    unsigned count = 0;
    // No file has been written yet, so this read finds nothing to open.
    EXPECT_EQ(get_lan_net_info(&info, &count), -1); // no file at all
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_EQ(get_lan_net_info(&info, &count), -1);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(Clients, AnEmptyListIsNoError)
{
    write(std::vector<Client>{});
    lan_net_info *info = nullptr;
    unsigned count = 5;
    // An empty clients array is a valid inventory: it gives 0 with the count set to 0.
    EXPECT_EQ(get_lan_net_info(&info, &count), 0);
    EXPECT_EQ(count, 0u);
    int n = 5;
    EXPECT_EQ(plat_lan_get_client_num(&n), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(Clients, SeventyClients)
{
    std::vector<Client> clients;
    for (int i = 0; i < 70; ++i) {
        Client c{mac_n(i)};
        // Even i are wireless on wlan1 with port 8, and odd i are wired on eth0.
        c.ifname = i % 2 ? "eth0" : "wlan1";
        c.port = i % 2 ? 0 : 8;
        c.name = "host-" + std::to_string(i);
        clients.push_back(c);
    }
    write(clients);
    std::vector<lan_dev_info> buf(100);
    unsigned count = 0;
    ASSERT_EQ(plat_lan_get_lan_dev_info(buf.data(), 100, &count), 0);
    EXPECT_EQ(count, 70u); // the full view has no limit of its own
    EXPECT_EQ(platadapter::mac_text(buf[69].mac), mac_n(69));
    // The caller's maximum of 10 still caps the full view.
    ASSERT_EQ(plat_lan_get_lan_dev_info(buf.data(), 10, &count), 0);
    EXPECT_EQ(count, 10u);
    int n = 0;
    ASSERT_EQ(plat_lan_get_client_num(&n), 0);
    EXPECT_EQ(n, LANNET_VIEW_MAX);
    // The wired and wireless views look only at the leading records up to the view limit. Of the
    // first 64, the odd and the even indices give 32 each. The 32nd wireless client is i = 62, so
    // buf[31] is host-62.
    ASSERT_EQ(plat_lan_get_wired_client_info(buf.data(), 100, &n), 0);
    EXPECT_EQ(n, 32); // of the first 64
    ASSERT_EQ(plat_lan_get_wifi_client_info(buf.data(), 100, &n), 0);
    EXPECT_EQ(n, 32);
    EXPECT_STREQ(buf[31].dev_name, "host-62");
}

TEST_F(Clients, LongTextsAreCutToTheirFields)
{
    Client c{"02:aa:bb:cc:dd:01"};
    c.name = std::string(100, 'n');
    c.ifname = "eth" + std::string(100, '0');
    write({c});
    lan_net_info *info = nullptr;
    unsigned count = 0;
    ASSERT_EQ(get_lan_net_info(&info, &count), 0);
    ASSERT_EQ(count, 1u);
    // The 100-character name and the 103-character interface are each cut to 63 characters plus a
    // terminator.
    EXPECT_EQ(std::string(info[0].device_name), std::string(63, 'n'));
    EXPECT_EQ(std::strlen(info[0].ifname), 63u);
    put_lan_net_info(info);
}

// The monitor rewrites the file in place holding the exclusive lock; a reader that comes in
// meanwhile waits and then reads the whole new inventory.
TEST_F(Clients, AReaderWaitsForTheWriter)
{
    write(mixed());
    const std::string path = platadapter::files().lannetinfo;
    std::vector<Client> next;
    for (int i = 0; i < 5; ++i) next.push_back(Client{mac_n(i)});
    const std::string text = inventory(next);
    // Each failing step returns its own code from 1 to 4, so a non-zero result from wait shows
    // where the writer stopped.
    Child writer([&](const Child &self) {
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || platapi_flock_set(fd, 1) != 0) return 1;
        // The file is emptied while the lock is held. pwrite then writes at explicit offsets, so
        // the file offset left after ftruncate does not matter.
        if (::ftruncate(fd, 0) != 0) return 2;
        const std::size_t half = text.size() / 2;
        if (::pwrite(fd, text.data(), half, 0) != static_cast<ssize_t>(half)) return 3;
        // The parent waits for this signal, so its read starts only once the lock is held and the
        // file holds half an inventory.
        self.tell('L'); // half written, lock held
        // The lock is held for 300 ms, long enough that a reader which did not wait would see the
        // truncated text.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (::pwrite(fd, text.data() + half, text.size() - half, static_cast<off_t>(half)) !=
            static_cast<ssize_t>(text.size() - half))
            return 4;
        platapi_flock_set(fd, 2);
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(writer.hear(), 'L');
    lan_net_info *info = nullptr;
    unsigned count = 0;
    // Read at once, the half-written inventory would not parse: the lock makes it wait.
    ASSERT_EQ(get_lan_net_info(&info, &count), 0);
    EXPECT_EQ(count, 5u);
    put_lan_net_info(info);
    EXPECT_EQ(writer.wait(), 0);
}

TEST(DeviceType, FromTheHostName)
{
    const std::pair<const char *, int> cases[] = {
        {"Galaxy-S21", 1},       {"my-iPhone", 1},   {"HUAWEI-P40", 1},
        {"Windows-Phone", 0},    {"DESKTOP-1234", 0}, {"MacBook-Pro", 0},
        {"printer", 0},          {"", 0},            {"xiaomi", 1}, // "mi"
        {"\u6211\u7684\u7b14\u8bb0\u672c", 0},       {"android-1a2b", 1},
        {"smart-tv", 0},
    };
    // 1 means a phone and 0 means anything else, as the deviceTypeName entries below show. The MAC
    // is the same for every case, so only the name decides.
    for (const auto &[name, type] : cases) EXPECT_EQ(getDevType(name, "00:11:22:33:44:55"), type) << name;
    // Null host name and null MAC are accepted and give 0.
    EXPECT_EQ(getDevType(nullptr, nullptr), 0);
    EXPECT_STREQ(deviceTypeName[0], "PC");
    EXPECT_STREQ(deviceTypeName[1], "Phone");
    EXPECT_STREQ(deviceTypeName[2], "Others");
}

TEST(DumpPrinters, Lines)
{
    lan_dev_info d{};
    // The address is stored in network order, so it prints as 192.168.1.100.
    d.ip = htonl(0xc0a80164);
    const unsigned char mac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
    std::memcpy(d.mac, mac, 6);
    std::strcpy(d.dev_name, "laptop");
    d.conn_type = 1;
    d.up_speed = 7;
    StdoutCapture out;
    dump_lan_net_info(&d, 1);
    dump_wired_client_info(&d, 1);
    const std::string text = out.text();
    EXPECT_NE(text.find("========ip:192.168.1.100 ==========\n"), std::string::npos);
    EXPECT_NE(text.find("=========mac:02aabbccdd01 ===========\n"), std::string::npos);
    EXPECT_NE(text.find("=========dev_name:laptop ===========\n"), std::string::npos);
    EXPECT_NE(text.find("=========up_speed:7 ===========\n"), std::string::npos);
    EXPECT_NE(text.find("=========conn_type:1 ===========\n"), std::string::npos);
    EXPECT_NE(text.find("=========dump_lan_net_info "), std::string::npos);
    // The wired dump prints no ip line after its header.
    EXPECT_EQ(text.find("ip:", text.find("dump_wired_client_info")), std::string::npos);
}

} // namespace
} // namespace adapter_test
