// The router's bus daemon restarted under the running daemons: mgmtd and taskd connect again
// and put their objects back on the bus by themselves.
#include "sim_fixture.h"

using namespace e2e;

namespace {

class BusRouter : public RouterSuite {
protected:
    void TearDown() override
    {
        if (HasFailure() && router_ != nullptr)
            std::fprintf(stderr, "--- logs:\n%s", r().logs().c_str());
    }

    // Whether both daemons answer within `seconds` (polled).
    bool daemons_answer(int seconds)
    {
        for (int i = 0; i < seconds * 10; i++) {
            if (r().call_simple("mgmtd", "logLevel.get").code == 0 &&
                r().call_simple("taskd.dst", "reload").out == "{\"code\":0,\"message\":\"Ok\"}\n")
                return true;
            usleep(100000);
        }
        return false;
    }

    std::string pids() { return r().exec("pidof mgmtd taskd").out; }

    // Stops the router's ubusd and starts a new one in its place.
    void restart_ubusd()
    {
        Result got = r().exec(
            "pid=$(pidof ubusd) && kill $pid && "
            "while kill -0 $pid 2>/dev/null; do sleep 0.05; done; "
            "ubusd >>/var/sim/log/ubusd.log 2>&1 </dev/null & "
            "for i in $(seq 100); do [ -S /var/run/ubus/ubus.sock ] && exit 0; sleep 0.05; done; "
            "exit 1");
        ASSERT_EQ(got.code, 0) << got.out;
    }
};

} // namespace

TEST_F(BusRouter, DaemonsComeBackAfterTheBusDaemonRestarts)
{
    ASSERT_TRUE(daemons_answer(5));
    const std::string before = pids();

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("restart " + std::to_string(round + 1));
        restart_ubusd();
        EXPECT_TRUE(daemons_answer(10));
        // The same processes: they reconnected, nothing restarted them.
        EXPECT_EQ(pids(), before);
        // Every object is back.
        Result list = r().run_in_router_ubus("list");
        for (const char *obj : {"mgmtd", "system", "network", "wireless", "taskd.led",
                                "taskd.debug", "taskd.timertask", "taskd.dst", "taskd.mesh"})
            EXPECT_NE(list.out.find(std::string(obj) + "\n"), std::string::npos)
                << obj << "\n"
                << list.out;
    }
}
