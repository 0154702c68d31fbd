// Shared pieces of the Wi-Fi tests: a scratch folder, a store of its own, the simulated Wi-Fi
// driver's folder and station tables as the driver prints them.
#pragma once

#include "apmib.h"
#include "libkit.h"
#include "plat_wlan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace wlan_test {

inline std::string read_file(const std::string &path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path{path}.parent_path());
    std::ofstream{path, std::ios::binary} << text;
}

inline std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in{read_file(path)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture() : file_(std::tmpfile()), saved_(::dup(1))
    {
        std::fflush(stdout);
        ::dup2(::fileno(file_), 1);
    }
    ~StdoutCapture() { restore(); }
    std::string text()
    {
        restore();
        std::rewind(file_);
        std::string out;
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE *file_;
    int saved_;
};

// The 12 hex digits of station i (02:11:22:33:44:ii).
inline std::string station_hex(int i)
{
    char text[13];
    std::snprintf(text, sizeof text, "0211223344%02x", i & 0xff);
    return text;
}

inline std::array<std::uint8_t, 6> station_mac(int i)
{
    return {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(i & 0xff)};
}

// A station block as the driver prints it in /proc/IFNAME/sta_info; signal 100 - (40 + i % 50)
// below 0 dBm, i.e. rssi 40 + i % 50.
inline std::string station_block(int i)
{
    const int rssi = 40 + i % 50;
    return std::to_string(i) + ": stat_info...\n    hwaddr: " + station_hex(i) +
           "\n    rssi: " + std::to_string(rssi) + " (" + std::to_string(rssi - 100) +
           " dBm)\n    link_time: " + std::to_string(100 + i) +
           " sec\n    tx_packets: 7\n    current_tx_rate: 144\n    current_rx_rate: 72\n";
}

inline std::string station_table(int count)
{
    std::string text = "-- STA info table -- (active: " + std::to_string(count) + ")\n";
    for (int i = 1; i <= count; ++i)
        text += station_block(i);
    return text;
}

// Every test: a store file, a fault file and a simulated Wi-Fi driver of its own, and the
// store selection it started with given back.
class WlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/wlan_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("APMIB_STORE", file("store.bin").c_str(), 1);
        ::setenv("APMIB_FAIL_FILE", file("apmib.fail").c_str(), 1);
        ::setenv("PLAT_DRIVER_ROOT", file("drv").c_str(), 1);
        ::setenv("KIT_COMMAND_LOG", file("commands.log").c_str(), 1);
        ASSERT_NE(apmib_init(), 0);
        wlan_idx = 0;
        vwlan_idx = 0;
        for (const char *radio : {"wlan0", "wlan1"}) {
            for (const char *suffix : {"", "-vap0", "-vap1", "-vap2", "-vap3", "-vxd"}) {
                const std::string name = std::string{radio} + suffix;
                std::filesystem::create_directories(file("drv/wifi/" + name + "/mib"));
                std::filesystem::create_directories(file("drv/proc/" + name));
            }
        }
    }
    void TearDown() override
    {
        ::unsetenv("APMIB_STORE");
        ::unsetenv("APMIB_FAIL_FILE");
        ::unsetenv("PLAT_DRIVER_ROOT");
        ::unsetenv("KIT_COMMAND_LOG");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    // A driver file, named as on the router (/proc/...).
    void driver_file(const std::string &path, const std::string &text)
    {
        write_file(file("drv") + path, text);
    }
    void driver_setting(const std::string &ifname, const std::string &name, const std::string &value)
    {
        write_file(file("drv/wifi/" + ifname + "/mib/" + name), value + "\n");
    }
    void stations(const std::string &ifname, int count)
    {
        driver_file("/proc/" + ifname + "/sta_info", station_table(count));
    }
    // The 802.11ax driver lists the interface's stations.
    void ax_station_list(const std::string &ifname)
    {
        std::filesystem::create_directories(file("drv/proc/net/plat_wifi6/" + ifname));
    }
    std::vector<std::string> commands() { return read_lines(file("commands.log")); }
    // Makes store reads (get) or writes (set) of an entry fail.
    void fail_store(const std::string &rule) { write_file(file("apmib.fail"), rule + "\n"); }

    std::string dir_;
};

} // namespace wlan_test
