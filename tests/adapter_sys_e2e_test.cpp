// The adapter library's system half end to end: its debug command (platadapter) run inside
// the simulated router against the router's own kernel state (a real bridge br0 with its
// members, the neighbour table, routes, addresses and processes), its store and its command
// log. Every test starts from a fresh router.
#include "sim_fixture.h"

#include <chrono>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

// Splits on newlines; a trailing newline adds no empty line, so has_line and the counts below see
// only real lines.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines(text))
        if (l == line) return true;
    return false;
}

// The first line that starts with `prefix`, or "".
std::string line_starting(const std::string &text, const std::string &prefix)
{
    // rfind from position 0 only tests the start of each line; callers end the prefix with a space
    // so an address cannot match a longer one.
    for (const std::string &l : lines(text))
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

bool has_line_starting(const std::string &text, const std::string &prefix)
{
    return !line_starting(text, prefix).empty();
}

// "ps -eo pid=,args=" output: pid and command line of each process.
std::vector<std::pair<int, std::string>> processes(const std::string &ps)
{
    std::vector<std::pair<int, std::string>> out;
    for (const std::string &l : lines(ps)) {
        std::istringstream in(l);
        int pid = 0;
        // Lines without a leading pid are skipped; std::ws drops the spaces after the pid so args
        // is the exact command line.
        if (!(in >> pid)) continue;
        std::string args;
        std::getline(in >> std::ws, args);
        out.emplace_back(pid, args);
    }
    return out;
}

bool alive(const std::string &ps, const std::string &args)
{
    // Compares the whole command line, so "victim 1000" (argv[0] renamed by exec -a) is not
    // confused with the other sleep processes.
    for (const auto &[pid, command] : processes(ps))
        if (command == args) return true;
    return false;
}

bool pid_alive(const std::string &ps, int wanted)
{
    for (const auto &[pid, command] : processes(ps))
        if (pid == wanted) return true;
    return false;
}

class AdapterSys : public RouterSuite {
protected:
    // The debug command inside the router, with the command log the daemons use.
    static Result adapter(const std::string &args)
    {
        // KIT_COMMAND_LOG points platadapter at the log the daemons use, so its shell commands
        // appear beside theirs.
        return r().exec("KIT_COMMAND_LOG=/var/sim/commands.log platadapter " + args);
    }
    // Waits (up to 10 s) until `done` holds for the command's output.
    template <class Done> static Result wait_for(const std::string &args, Done done)
    {
        Result last;
        // 100 tries 100 ms apart make the 10 s; the last result is returned even when done never
        // held, so a failing assertion prints the latest output.
        for (int i = 0; i < 100; ++i) {
            last = adapter(args);
            if (done(last.out)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }
    static std::string address_of(const std::string &ifname)
    {
        // (The router's /sys is the host's: the link's own view comes from ip.)
        std::string mac = r().exec("ip -br link show dev " + ifname + " | awk '{print $3}'").out;
        while (!mac.empty() && mac.back() == '\n') mac.pop_back();
        return mac;
    }
};

TEST_F(AdapterSys, BridgeNeighboursRoutesAndAddressesFromTheKernel)
{
    // Two neighbours behind different bridge ports (eth0 reachable, wlan1 stale), a default route
    // through the second and an address on eth1; every later query reads these back from the
    // kernel.
    ASSERT_EQ(r().exec("ip neigh replace 192.168.1.50 lladdr 02:aa:bb:cc:dd:01 dev br0 nud reachable"
                       " && bridge fdb replace 02:aa:bb:cc:dd:01 dev eth0 master static"
                       " && ip neigh replace 192.168.1.254 lladdr 02:aa:bb:cc:dd:fe dev br0 nud stale"
                       " && bridge fdb replace 02:aa:bb:cc:dd:fe dev wlan1 master static"
                       " && ip route add default via 192.168.1.254 dev br0"
                       " && ip addr add 10.0.0.2/24 dev eth1")
                  .code,
              0);

    const Result fdb = adapter("fdb br0");
    ASSERT_EQ(fdb.code, 0) << fdb.out;
    // "MAC PORT IFNAME LOCAL": what follows the port number.
    const auto after_port = [](const std::string &line) {
        // A MAC takes 17 characters and its space the 18th, so searching from index 18 finds the
        // space after the port number: "02:aa:bb:cc:dd:01 3 eth0 0" gives "eth0 0".
        return line.size() > 18 ? line.substr(line.find(' ', 18) + 1) : line;
    };
    // Learnt entries end in LOCAL 0, the members' own addresses (below) in 1.
    EXPECT_EQ(after_port(line_starting(fdb.out, "02:aa:bb:cc:dd:01 ")), "eth0 0") << fdb.out;
    EXPECT_EQ(after_port(line_starting(fdb.out, "02:aa:bb:cc:dd:fe ")), "wlan1 0") << fdb.out;
    // The bridge's own members are its local entries.
    for (const std::string member : {"eth0", "wlan0", "wlan1"}) {
        const std::string line = line_starting(fdb.out, address_of(member) + " ");
        ASSERT_FALSE(line.empty()) << member << "\n" << fdb.out;
        EXPECT_EQ(after_port(line), member + " 1") << line;
    }

    const Result arp = adapter("arp");
    // The last column follows the neighbour state set above: reachable gives 1, stale gives 2.
    EXPECT_TRUE(has_line(arp.out, "192.168.1.50 02:aa:bb:cc:dd:01 br0 1")) << arp.out;
    EXPECT_TRUE(has_line(arp.out, "192.168.1.254 02:aa:bb:cc:dd:fe br0 2")) << arp.out;

    // One line per default route: its device and its gateway.
    EXPECT_EQ(adapter("route").out, "br0 192.168.1.254\n");
    EXPECT_EQ(adapter("uplink").out, "wlan1\n"); // the gateway's port behind the bridge

    const Result lan = adapter("lan");
    EXPECT_TRUE(has_line(lan.out, "ip=192.168.1.1")) << lan.out;
    EXPECT_TRUE(has_line(lan.out, "netmask=255.255.255.0")) << lan.out;
    EXPECT_TRUE(has_line(lan.out, "gateway=192.168.1.254")) << lan.out;
    EXPECT_TRUE(has_line(lan.out, "mac=" + address_of("br0"))) << lan.out;

    const Result wan = adapter("wan");
    EXPECT_TRUE(has_line(wan.out, "status=3")) << wan.out; // DHCP WAN with an address
    EXPECT_TRUE(has_line(wan.out, "interface=eth1")) << wan.out;
    EXPECT_TRUE(has_line(wan.out, "ip=10.0.0.2")) << wan.out;
    EXPECT_TRUE(has_line(wan.out, "mac=" + address_of("eth1"))) << wan.out;

    const Result addr = adapter("addr eth1");
    EXPECT_TRUE(has_line(addr.out, "ip=10.0.0.2")) << addr.out;
    // An interface name that carries a shell separator is refused with status 1.
    EXPECT_EQ(adapter("addr 'br0;reboot'").code, 1);

    const Result ports = adapter("ports");
    EXPECT_TRUE(has_line(ports.out, "eth0 phy=0 link=1 duplex=1 speed=2 mbps=1000")) << ports.out;
    EXPECT_TRUE(has_line(ports.out, "eth2 phy=1 link=0 duplex=0 speed=3 mbps=100")) << ports.out;
}

TEST_F(AdapterSys, ForwardingTableBeyondOneBatch)
{
    // 300 learnt addresses on eth0: more than the kernel hands out in one request.
    std::string batch;
    // i >> 8 and i & 0xff fill the last two address bytes, so i = 257 gives 02:00:00:00:01:01 and
    // all 300 addresses differ.
    for (int i = 0; i < 300; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "fdb add 02:00:00:00:%02x:%02x dev eth0 master static\n",
                      i >> 8, i & 0xff);
        batch += line;
    }
    // The batch file lets a single bridge process add all 300 entries.
    ASSERT_EQ(r().exec("cat > /tmp/fdb.batch <<'EOF'\n" + batch + "EOF\nbridge -batch /tmp/fdb.batch")
                  .code,
              0);
    const auto count = [](const std::string &args) { return lines(adapter(args).out).size(); };
    const std::size_t all = count("fdb br0 4096");
    // At least the 300 learnt entries plus the three members' local ones; other entries may be
    // present, hence no exact count.
    EXPECT_GE(all, 303u);
    // A max that is no multiple of the batch still gets its remainder.
    EXPECT_EQ(count("fdb br0 300"), 300u);
    EXPECT_EQ(count("fdb br0 257"), 257u);
    EXPECT_EQ(count("fdb br0 2"), 2u);
    // A max above the table's size returns the whole table and nothing more.
    EXPECT_EQ(count("fdb br0 " + std::to_string(all + 5)), all);
}

TEST_F(AdapterSys, AMissingGatewayIsPingedOnceAndLookedUpAgain)
{
    ASSERT_EQ(r().exec("ip route add default via 192.168.1.254 dev br0").code, 0);
    // The route points at a gateway with no neighbour entry and nothing to answer, so uplink fails
    // with status 1.
    EXPECT_EQ(adapter("uplink").code, 1); // nothing answers in here
    const std::string log = r().commands();
    std::size_t pings = 0;
    for (const std::string &l : lines(log))
        if (l == "/bin/ping -w 2 -c 2 192.168.1.254> /dev/null") ++pings;
    EXPECT_EQ(pings, 1u) << log;
}

TEST_F(AdapterSys, ClientMonitorKeepsTheInventoryCurrent)
{
    ASSERT_EQ(r().exec("ip neigh replace 192.168.1.50 lladdr 02:aa:bb:cc:dd:01 dev br0 nud reachable"
                       " && bridge fdb replace 02:aa:bb:cc:dd:01 dev eth0 master static"
                       " && ip neigh replace 192.168.1.60 lladdr 02:aa:bb:cc:dd:02 dev br0 nud reachable"
                       " && bridge fdb replace 02:aa:bb:cc:dd:02 dev wlan1 master static")
                  .code,
              0);
    // The client monitor fills the inventory in the background, so both addresses are polled for
    // instead of expected on the first call.
    const Result clients = wait_for("clients", [](const std::string &out) {
        return out.find("02:aa:bb:cc:dd:02") != std::string::npos &&
               out.find("02:aa:bb:cc:dd:01") != std::string::npos;
    });
    // conn differs by port: 1 for the wired eth0 client, 3 for the wlan1 one, whose line also
    // carries its SSID and signal.
    EXPECT_NE(clients.out.find("02:aa:bb:cc:dd:01 192.168.1.50 conn=1 if=eth0 "), std::string::npos)
        << clients.out;
    EXPECT_NE(clients.out.find("02:aa:bb:cc:dd:02 192.168.1.60 conn=3 if=wlan1 "), std::string::npos)
        << clients.out;
    EXPECT_NE(clients.out.find("ssid=HomeRouter-2.4G rssi=50"), std::string::npos) << clients.out;
}

TEST_F(AdapterSys, SavedConfigurationImportsBackAndADamagedOneChangesNothing)
{
    const std::string store = r().dir() + "/flash/store.bin";
    ASSERT_EQ(r().exec("flash set LAN_IP_ADDR 10.1.1.1 && flash set WLAN1_VAP1_SSID Saved-Guests"
                       " && flash save /tmp/saved.cfg")
                  .code,
              0);
    // The store's bytes right after saving are the reference both imports are compared against.
    const std::string saved = read_file(store);
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(r().exec("flash set LAN_IP_ADDR 10.2.2.2 && flash set WLAN1_VAP1_SSID Other").code, 0);
    ASSERT_NE(read_file(store), saved);

    // Cut short by one byte: refused whole.
    ASSERT_EQ(r().exec("head -c -1 /tmp/saved.cfg > /tmp/cut.cfg").code, 0);
    const std::string before = read_file(store);
    // The cut file must fail with status 1 and its message and leave the store byte for byte as it
    // was, so no part of it is written.
    const Result cut = adapter("import /tmp/cut.cfg");
    EXPECT_EQ(cut.code, 1);
    EXPECT_NE(cut.out.find("CS block runs past the end of the file, abort!"), std::string::npos)
        << cut.out;
    EXPECT_EQ(read_file(store), before);

    const Result good = adapter("import /tmp/saved.cfg");
    EXPECT_EQ(good.code, 0) << good.out;
    // A good import restores the saved store exactly, and flash get sees the saved SSID again.
    EXPECT_EQ(read_file(store), saved);
    EXPECT_EQ(r().exec("flash get WLAN1_VAP1_SSID").out, "WLAN1_VAP1_SSID=\"Saved-Guests\"\n");
}

TEST_F(AdapterSys, RepeaterModeAndBack)
{
    // Mode 3 is stored as several keys: OP_MODE 1, the repeater flags on and both radios' fifth
    // virtual interface enabled; opmode reads 3 back from them.
    const Result set = adapter("opmode 3");
    EXPECT_EQ(set.code, 0) << set.out;
    EXPECT_EQ(adapter("opmode").out, "3\n");
    const std::string values =
        r().exec("flash get OP_MODE; flash get REPEATER_MODE; flash get REPEATER_ENABLED1;"
                 " flash get REPEATER_ENABLED2; flash get WLAN0_VAP5_WLAN_DISABLED;"
                 " flash get WLAN1_VAP5_WLAN_DISABLED; flash get WLAN1_VAP5_ROLE")
            .out;
    EXPECT_EQ(values, "OP_MODE=1\nREPEATER_MODE=1\nREPEATER_ENABLED1=1\nREPEATER_ENABLED2=1\n"
                      "WLAN0_VAP5_WLAN_DISABLED=0\nWLAN1_VAP5_WLAN_DISABLED=0\nWLAN1_VAP5_ROLE=1\n");
    const std::string log = r().commands();
    // The mode change is applied by running init.sh in the background.
    EXPECT_TRUE(has_line(log, "/bin/init.sh gw all &")) << log;

    // Back to mode 0 clears the repeater mode and disables radio 0's fifth interface again.
    EXPECT_EQ(adapter("opmode 0").code, 0);
    EXPECT_EQ(r().exec("flash get OP_MODE; flash get REPEATER_MODE; flash get WLAN0_VAP5_WLAN_DISABLED")
                  .out,
              "OP_MODE=0\nREPEATER_MODE=0\nWLAN0_VAP5_WLAN_DISABLED=1\n");
}

TEST_F(AdapterSys, MemoryAndFlashFigures)
{
    const Result mem = adapter("mem");
    ASSERT_EQ(mem.code, 0) << mem.out;
    EXPECT_TRUE(has_line(mem.out, "flash_mb=32")) << mem.out; // 30 MiB of partitions
    for (const std::string &l : lines(mem.out))
        if (l.rfind("total_mb=", 0) == 0) {
            // Total memory must come out as a multiple of 8.
            EXPECT_EQ(std::stoul(l.substr(9)) % 8, 0u) << l;
        }
}

// Processes of the router's own pid namespace: the protected daemons and the caller stay.
TEST_F(AdapterSys, KillprocInTheRoutersPidNamespace)
{
    // setsid detaches each sleep from the shell and exec -a gives it the listed name, so killproc
    // meets processes named like the protected daemons; the 0.3 s pause lets them start before ps.
    ASSERT_EQ(r().exec("for n in hostapd boa ahsapd victim; do"
                       " setsid bash -c \"exec -a $n sleep 1000\" </dev/null >/dev/null 2>&1 &"
                       " done; sleep 0.3")
                  .code,
              0);
    const auto running = [] { return r().exec("ps -eo pid=,args=").out; };
    const std::string before = running();
    ASSERT_TRUE(alive(before, "victim 1000")) << before;
    ASSERT_TRUE(alive(before, "mgmtd")) << before;

    // Run directly (no shell around it): the caller is the command itself.
    const Result first = run(r().sim("exec platadapter killproc 0") + " 2>&1");
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_TRUE(has_line_starting(first.out, "killed=")) << first.out; // the caller lived on
    // Killed processes need a moment before they vanish from ps.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string after = running();
    // Level 0 kills ordinary processes and mgmtd but spares hostapd, boa, ahsapd, ubusd and init.
    EXPECT_FALSE(alive(after, "victim 1000")) << after;
    EXPECT_FALSE(alive(after, "mgmtd")) << after;
    EXPECT_TRUE(alive(after, "hostapd 1000")) << after;
    EXPECT_TRUE(alive(after, "boa 1000")) << after;
    EXPECT_TRUE(alive(after, "ahsapd 1000")) << after;
    EXPECT_TRUE(alive(after, "ubusd")) << after;
    EXPECT_TRUE(pid_alive(after, 1)) << after; // the router's init

    // Level 2 also takes ahsapd and ubusd, while boa and hostapd still survive.
    const Result second = run(r().sim("exec platadapter killproc 2") + " 2>&1");
    EXPECT_EQ(second.code, 0) << second.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string last = running();
    EXPECT_FALSE(alive(last, "ahsapd 1000")) << last;
    EXPECT_FALSE(alive(last, "ubusd")) << last;
    EXPECT_TRUE(alive(last, "boa 1000")) << last;
    EXPECT_TRUE(alive(last, "hostapd 1000")) << last;
}

} // namespace
