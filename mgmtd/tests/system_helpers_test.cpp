// Helpers of the `system` object: repeat days, time-of-day check, the time-zone table and the
// feature-support table.
#include "system/system_helpers.h"
#include "system/timezone.h"
#include "test_support.h"

#include <apmib.h>

#include <cstring>
#include <string>

using namespace mgmtd_test;

TEST(RepeatDays, MaskToText)
{
    const struct {
        uint8_t mask;
        const char *text;
    } cases[] = {
        {0x00, ""},
        {0x01, "0"},
        {0x15, "0,2,4"},
        {0x2A, "1,3,5"},
        {0x40, "6"},
        {0x7F, "0,1,2,3,4,5,6"},
        {0xFF, "0,1,2,3,4,5,6"}, // bit 7 is no day
    };
    for (const auto &c : cases) {
        char buf[16] = {};
        EXPECT_EQ(mgmtd_repeat_day_to_string(c.mask, buf, sizeof buf), 0) << int(c.mask);
        EXPECT_STREQ(buf, c.text) << int(c.mask);
    }
}

TEST(RepeatDays, MaskToTextNeedsRoomForEveryDayItWrites)
{
    // Each digit needs room for itself, its comma and a terminator: a full week 15 bytes.
    char exact[15];
    std::memset(exact, 'x', sizeof exact);
    EXPECT_EQ(mgmtd_repeat_day_to_string(0x7F, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "0,1,2,3,4,5,6");
    char small[14];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(mgmtd_repeat_day_to_string(0x7F, small, sizeof small), -1);
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(mgmtd_repeat_day_to_string(0x01, small, 2), -1);
    EXPECT_EQ(small[0], 'x') << "nothing is written without room for it";
}

TEST(RepeatDays, TextToMask)
{
    const struct {
        const char *text;
        int result;
        uint8_t mask; // expected when result is 0; else the mask stays 0xEE
    } cases[] = {
        {"1,3,5", 0, 0x2A},
        {"", 0, 0x00},
        {"0,1,2,3,4,5,6", 0, 0x7F},
        {"6,0", 0, 0x41},
        {"3,3", 0, 0x08},
        {"1,,3", 0, 0x0A},  // empty items are skipped
        {"x", 0, 0x01},     // not a number: day 0
        {"2a", 0, 0x04},    // digits first, the rest ignored
        {"1,3,7", -1, 0},   // 7 is no day
        {"-1", -1, 0},
        {"99999999999999", -1, 0}, // no overflow, just out of range
        // Only the first 15 characters are read: "...69" is cut to "...6".
        {"0000000000000069", 0, 0x40},
        // At most seven items: the eighth is not looked at.
        {"1,1,1,1,1,1,1,9", 0, 0x02},
    };
    for (const auto &c : cases) {
        uint8_t mask = 0xEE;
        EXPECT_EQ(mgmtd_repeat_day_string_to_bin(c.text, &mask), c.result) << c.text;
        EXPECT_EQ(mask, c.result == 0 ? c.mask : 0xEE) << c.text;
    }
    uint8_t mask = 0;
    EXPECT_EQ(mgmtd_repeat_day_string_to_bin(nullptr, &mask), -1);
    EXPECT_EQ(mgmtd_repeat_day_string_to_bin("1", nullptr), -1);
}

TEST(TimeOfDay, Bounds)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"23:59:59", true}, {"7", true},       {"00:00", true},    {"", true},
        {"24:00", false},   {"12:60", false},  {"12:00:60", false}, {"-1:00", false},
        {"12:-5", false},   {"99:99", false},  {"07:30:00:99", true}, // a fourth field is ignored
        {"4294967297:00", false}, // no wrap-around into range
    };
    for (const auto &c : cases)
        EXPECT_EQ(time_of_day_check(c.text), c.valid ? 0 : -1) << c.text;
    EXPECT_EQ(time_of_day_check(nullptr), -1);
}

TEST(TimeZoneTable, RowsGroupsAndRules)
{
    const struct {
        int index;
        int group;
        const char *tz;
        const char *display;
    } rows[] = {
        {0, 39, "GMT+12", "GMT-12:00"},  {3, 37, "GMT+10", "GMT-10:00"},
        {4, 36, "GMT+9:30", "GMT-09:30"}, {44, 26, "GMT+1", "GMT-01:00"},
        {45, 0, "GMT0", "GMT+00:00"},     {49, 0, "GMT0", "GMT+00:00"},
        {50, 1, "GMT-1", "GMT+01:00"},    {93, 9, "GMT-5:45", "GMT+05:45"},
        {104, 13, "GMT-8", "GMT+08:00"},  {109, 13, "GMT-8", "GMT+08:00"},
        {134, 22, "GMT-12:45", "GMT+12:45"}, {138, 24, "GMT-14", "GMT+14:00"},
    };
    for (const auto &r : rows) {
        const timezone_row *row = timezone_row_of(r.index);
        ASSERT_NE(row, nullptr) << r.index;
        EXPECT_EQ(row->index, r.index);
        EXPECT_EQ(row->group, r.group) << r.index;
        EXPECT_STREQ(row->tz, r.tz) << r.index;
        EXPECT_STREQ(row->display, r.display) << r.index;
    }
    for (int outside : {-1, 139, 500})
        EXPECT_EQ(timezone_row_of(outside), nullptr) << outside;
    // The display text is the rule with the sign inverted, on every row.
    for (int i = 0; i < TIMEZONE_ROWS; i++) {
        const timezone_row *row = timezone_row_of(i);
        ASSERT_NE(row, nullptr);
        const std::string tz = row->tz, shown = row->display;
        if (tz == "GMT0")
            continue;
        EXPECT_EQ(tz[3] == '+' ? '-' : '+', shown[3]) << i;
        EXPECT_EQ(std::stoi(tz.substr(4)), std::stoi(shown.substr(4, 2))) << i;
    }
}

TEST(TimeZoneTable, RuleOfAnIndexStoresItsOffset)
{
    TempDir dir;
    setenv("APMIB_STORE", dir.file("store.bin").c_str(), 1);
    ASSERT_TRUE(apmib_init());
    const struct {
        int index;
        const char *tz;
        const char *offset;
    } cases[] = {
        {104, "GMT-8", "-8"},   {45, "GMT0", "0"},     {4, "GMT+9:30", "+9:30"},
        {134, "GMT-12:45", "-12:45"},
        // Outside the table, below it included: row 104.
        {139, "GMT-8", "-8"},   {500, "GMT-8", "-8"},  {-1, "GMT-8", "-8"},
        {-2147483647 - 1, "GMT-8", "-8"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(get_timezone_string(c.index), c.tz) << c.index;
        char offset[APMIB_SIZEOF_MIB_NTP_TIMEZONE] = {};
        ASSERT_TRUE(apmib_get(MIB_NTP_TIMEZONE, offset));
        EXPECT_STREQ(offset, c.offset) << c.index;
    }
    apmib_discard();
    unsetenv("APMIB_STORE");
}

TEST(FeatureSupport, MembersOfTheObjectOrAnEmptyTable)
{
    const struct {
        const char *json;
        const char *table;
    } cases[] = {
        {R"({"wps":1,"band":["2.4GHz","5GHz"],"mesh":{"role":"agent"}})",
         R"({featureSupport={wps=i32:1, band=["2.4GHz", "5GHz"], mesh={role="agent"}}})"},
        {"{}", "{featureSupport={}}"},
        {"not json", "{featureSupport={}}"},
        {"[1,2]", "{featureSupport={}}"}, // not an object
        {nullptr, "{featureSupport={}}"},
    };
    for (const auto &c : cases) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        mgmtd_system_featuresupport_add(&b, c.json);
        EXPECT_EQ(describe_message(b.head), c.table) << (c.json ? c.json : "(null)");
        blob_buf_free(&b);
    }
}
