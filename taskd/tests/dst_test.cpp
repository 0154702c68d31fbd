// The daylight-saving rule: composition, the settings in the store, the TZ file.
#include "test_support.h"

#include "dst/dst.h"

#include <ctime>

using namespace taskd_test;
using namespace taskd::dst;

namespace
{

std::string rule_of(const char *zone, const char *start, const char *end, int shift)
{
    const auto s = parse_dst_time(start);
    const auto e = parse_dst_time(end);
    if (!s || !e) return "(date does not parse)";
    return compose_dst_rule(zone, *s, *e, shift).value_or("(none)");
}

constexpr const char *spring = "2024-03-10T02:00:00"; // second Sunday of March
constexpr const char *autumn = "2024-11-03T02:00:00"; // first Sunday of November

} // namespace

TEST(DstRule, Composition)
{
    const struct {
        const char *zone;
        const char *start;
        const char *end;
        int shift;
        const char *rule;
    } cases[] = {
        {"GMT+8", spring, autumn, 60, "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT-8", spring, autumn, 60, "GMT-8DST-9:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT0", spring, autumn, 60, "GMT0DST-1:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT+3:30", spring, autumn, 60, "GMT+3:30DST+2:30,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT+1", spring, autumn, 120, "GMT+1DST-1:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT-5:45", spring, autumn, 30, "GMT-5:45DST-6:15,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        {"GMT+9:30", spring, autumn, 60, "GMT+9:30DST+8:30,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        // Zone 0 without a shift keeps no sign.
        {"GMT0", spring, autumn, 0, "GMT0DST0:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        // An offset without a sign lies west.
        {"GMT8", spring, autumn, 60, "GMT8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00"},
        // 31 March 2024 is the fifth Sunday; 1 March 2024 a Friday in week 1.
        {"GMT-1", "2024-03-31T01:00:00", "2024-10-27T01:30:15", 60,
         "GMT-1DST-2:0,M3.5.0/01:00:00,M10.4.0/01:30:15"},
        {"GMT-1", "2024-03-01T00:00:00", "2024-12-31T23:59:59", 60,
         "GMT-1DST-2:0,M3.1.5/00:00:00,M12.5.2/23:59:59"},
        // An impossible day rolls over as a calendar does (29 February 2023 is 1 March).
        {"GMT-1", "2023-02-29T02:00:00", autumn, 60,
         "GMT-1DST-2:0,M3.1.3/02:00:00,M11.1.0/02:00:00"},
        {"GMT", spring, autumn, 60, "(none)"},
        {"GMT+8", "2024-03-10 02:00:00", autumn, 60, "(date does not parse)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rule_of(c.zone, c.start, c.end, c.shift), c.rule) << c.zone << " " << c.start;
}

TEST(DstRule, DatesDoNotDependOnTheRuleInForce)
{
    // Under a rule whose DST begins exactly at the entered start, the start keeps its hour.
    const char *old_tz = std::getenv("TZ");
    const std::string saved = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00", 1);
    tzset();
    const std::string rule = rule_of("GMT+8", spring, autumn, 60);
    if (old_tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(rule, "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00");
}

namespace
{

class DstSettings : public ::testing::Test
{
  protected:
    void SetUp() override { write_file(tz(), "OLD\n"); }

    void set(bool enabled, const char *zone, const char *start, const char *end, int shift)
    {
        int on = enabled ? 1 : 0;
        ASSERT_EQ(apmib_set(MIB_DST_ENABLED, &on), 1);
        ASSERT_EQ(apmib_set(MIB_DST_OFFSET, &shift), 1);
        ASSERT_EQ(apmib_set(MIB_NTP_TIMEZONE, zone), 1);
        ASSERT_EQ(apmib_set(MIB_DST_START_TIME, start), 1);
        ASSERT_EQ(apmib_set(MIB_DST_END_TIME, end), 1);
    }
    std::string tz() const { return dir_.file("TZ"); }
    int apply() { return apply_dst_settings(tz().c_str()); }

    PrivateStore store_;
    TempDir dir_;
};

} // namespace

TEST_F(DstSettings, WritesTheRuleOfTheStore)
{
    const struct {
        bool enabled;
        const char *zone;
        const char *start;
        int shift;
        int rc;
        const char *written;
    } cases[] = {
        {false, "-5:30", spring, 60, 0, "GMT-5:30\n"},
        {false, "-8", "", 0, 0, "GMT-8\n"},
        // A stored shift of 0 is an hour.
        {true, "+8", spring, 0, 0, "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00\n"},
        {true, "+8", spring, 300, 0, "GMT+8DST+3:0,M3.2.0/02:00:00,M11.1.0/02:00:00\n"},
        // What cannot be made leaves the file as it was.
        {true, "+8", "2024-03-10 02:00:00", 60, 1, "OLD\n"},
        {true, "+8", "", 60, 1, "OLD\n"},
        {true, "abc", spring, 60, 1, "OLD\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.start);
        write_file(tz(), "OLD\n");
        set(c.enabled, c.zone, c.start, autumn, c.shift);
        EXPECT_EQ(apply(), c.rc);
        EXPECT_EQ(read_file(tz()), c.written);
    }
}

TEST_F(DstSettings, StoreFailuresAndUnwritableFileAreFailures)
{
    set(false, "-8", "", "", 0);
    store_.fail("get DST_ENABLED\n");
    EXPECT_EQ(apply(), 1);
    EXPECT_EQ(read_file(tz()), "OLD\n");
    store_.fail("");
    EXPECT_EQ(apply_dst_settings(dir_.file("missing/TZ").c_str()), 1);
}

TEST_F(DstSettings, ZoneTextNeverReachesTheShellAsCommands)
{
    // The shell runs in the test's folder, where a command would leave its marker.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    for (const std::string zone : {"+8;touch ran", "$(touch ran)", "`touch ran`", "+8' 'x"}) {
        set(false, zone.c_str(), "", "", 0);
        EXPECT_EQ(apply(), 0) << zone;
        EXPECT_EQ(read_file(tz()), "GMT" + zone + "\n");
        EXPECT_FALSE(exists(dir_.file("ran"))) << zone;
    }
    ASSERT_EQ(chdir(cwd), 0);
}
