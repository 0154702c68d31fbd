// mgmtd, the store and the simulated router together: the real programs inside the router,
// driven over the bus and through its command line.
#include "sim_fixture.h"

using namespace e2e;

namespace {

class RouterTest : public RouterSuite {
protected:

};


} // namespace

TEST_F(RouterTest, LogLevelGetAndSetThroughTheRoutersCommandLine)
{
    Result got = r().call("mgmtd", "logLevel.get");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, "{\n\t\"data\": {\n\t\t\"loglevel\": \"info\"\n\t},\n\t\"errCode\": 0\n}\n");

    // Upper case is not a level: refused, the level stays.
    Result set = r().call_simple("mgmtd", "logLevel.set", R"({"level":"WARN"})");
    EXPECT_EQ(set.out, "{\"errCode\":201,\"data\":{\"loadingTime\":0}}\n");
    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.get").out,
              "{\"data\":{\"loglevel\":\"info\"},\"errCode\":0}\n");

    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.set", R"({"level":"warn"})").out,
              "{\"errCode\":0,\"data\":{\"loadingTime\":0}}\n");
    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.get").out,
              "{\"data\":{\"loglevel\":\"warn\"},\"errCode\":0}\n");
    // No level among other members: missing (202); an empty table does not parse at all (206).
    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.set", R"({"other":1})").out,
              "{\"errCode\":202,\"data\":{\"loadingTime\":0}}\n");
    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.set", "{}").out,
              "{\"errCode\":206,\"data\":{\"loadingTime\":0}}\n");
    r().call_simple("mgmtd", "logLevel.set", R"({"level":"info"})");
}

TEST_F(RouterTest, ObjectsAreOnTheRoutersBus)
{
    Result list = r().run_in_router_ubus("list");
    EXPECT_EQ(list.code, 0);
    for (const char *obj : {"mgmtd", "system", "network", "wireless"})
        EXPECT_NE(list.out.find(std::string(obj) + "\n"), std::string::npos) << obj;
}

TEST_F(RouterTest, FactoryDefaultsInAFreshStoreAndFlashToolInsideTheRouter)
{
    // No store yet: reading shows the factory defaults, which is no news on a fresh router.
    Result ip = r().exec("flash get LAN_IP_ADDR");
    EXPECT_EQ(ip.code, 0) << ip.out;
    EXPECT_EQ(ip.out, "LAN_IP_ADDR=192.168.1.1\n");
    EXPECT_EQ(r().exec("flash all >/dev/null").out, "");
    // Nothing committed yet; the first commit creates the store from the factory defaults, and
    // says so. It lands in the router's flash, a folder of its state.
    EXPECT_NE(access((r().dir() + "/flash/store.bin").c_str(), F_OK), 0);
    Result set = r().exec("flash set LAN_IP_ADDR 192.168.7.1");
    ASSERT_EQ(set.code, 0) << set.out;
    EXPECT_EQ(set.out, "apmib: no store at /etc/apmib/store.bin, using the factory defaults\n");
    EXPECT_EQ(access((r().dir() + "/flash/store.bin").c_str(), F_OK), 0);
    EXPECT_EQ(r().exec("flash set LAN_IP_ADDR 192.168.7.1").out, "");
    EXPECT_EQ(r().exec("flash get LAN_IP_ADDR").out, "LAN_IP_ADDR=192.168.7.1\n");
    ASSERT_EQ(r().exec("flash reset").code, 0);
    EXPECT_EQ(r().exec("flash get LAN_IP_ADDR").out, "LAN_IP_ADDR=192.168.1.1\n");
}

TEST_F(RouterTest, RebootRestartsFromTheCommittedStore)
{
    ASSERT_EQ(r().exec("flash set DHCP_LEASE_TIME 7200").code, 0);
    r().call_simple("mgmtd", "logLevel.set", R"({"level":"error"})");
    ASSERT_TRUE(r().reboot());
    EXPECT_EQ(r().exec("flash get DHCP_LEASE_TIME").out, "DHCP_LEASE_TIME=7200\n");
    // A new mgmtd: the run-time level is not kept.
    EXPECT_EQ(r().call_simple("mgmtd", "logLevel.get").out,
              "{\"data\":{\"loglevel\":\"info\"},\"errCode\":0}\n");
    EXPECT_NE(r().commands().find("@ sim: router restarting"), std::string::npos);
}

TEST_F(RouterTest, MethodsNotBuiltYetAnswerNotSupported)
{
    Result res = r().run_in_router_ubus("call network lanConf.get");
    EXPECT_EQ(res.code, 256 - 8) << res.out;
}

TEST_F(RouterTest, KillingACommittingProgramNeverLeavesAnUnreadableStore)
{
    // A writer commits in a loop; it is killed at random moments, 40 times over.
    // One commit first: from then on the store must always be there and whole.
    Result res = r().exec(
        "flash set NTP_SERVER_IP1 first >/dev/null 2>&1 || exit 1; "
        "i=0; while [ $i -lt 40 ]; do "
        "  (n=0; while :; do n=$((n+1)); flash set NTP_SERVER_IP1 \"srv$n.example\" "
        "      >/dev/null 2>&1; done) & pid=$!; "
        "  sleep 0.0$((RANDOM % 9 + 1)); kill -9 $pid; wait $pid 2>/dev/null; "
        "  pkill -9 -x flash; "
        "  out=$(flash get NTP_SERVER_IP1 2>&1) || { echo \"read failed: $out\"; exit 1; }; "
        "  case \"$out\" in *damaged*|*\"no store\"*|*\"cannot read\"*) echo \"bad: $out\"; exit 1;; esac; "
        "  i=$((i+1)); done; echo ok");
    EXPECT_EQ(res.code, 0) << res.out;
    EXPECT_EQ(res.out, "ok\n");
    EXPECT_EQ(r().exec("flash all >/dev/null").code, 0);
}
