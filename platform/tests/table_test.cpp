// Table operations: count, read by index, add until full, delete as read, delete all, modify.
#include "store_fixture.h"

namespace apmib_test {
namespace {

constexpr int kFilter = MIB_MACFILTER_TBL_NUM;
constexpr std::size_t kRow = APMIB_SIZEOF_MIB_MACFILTER_TBL;

// A MAC filter row: MAC 02:00:00:00:00:<n>, list kind at +27.
Bytes filter_row(std::uint8_t n, std::uint8_t kind = 0)
{
    Bytes row(kRow, 0);
    row[0] = 0x02;
    row[5] = n;
    row[27] = kind;
    return row;
}

class TableTest : public StoreTest {
protected:
    static int count(int table = kFilter)
    {
        int n = -1;
        EXPECT_EQ(apmib_get(table, &n), 1);
        return n;
    }
    // Reads row `index` the way callers do: a cleared buffer with the index in its first byte.
    static Bytes read(int index, int table = kFilter, std::size_t size = kRow)
    {
        Bytes row(size, 0);
        row[0] = static_cast<std::uint8_t>(index);
        if (apmib_get(APMIB_TBL_READ(table), row.data()) != 1) return {};
        return row;
    }
    static int add(const Bytes &row, int table = kFilter)
    {
        return apmib_set(APMIB_TBL_ADD(table), row.data());
    }
    static std::vector<Bytes> rows(int table = kFilter, std::size_t size = kRow)
    {
        std::vector<Bytes> all;
        for (int i = 1, n = count(table); i <= n; ++i) all.push_back(read(i, table, size));
        return all;
    }
};

TEST_F(TableTest, AddReadDeleteModify)
{
    EXPECT_EQ(count(), 0);
    for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_EQ(add(filter_row(n)), 1);
    EXPECT_EQ(rows(), (std::vector<Bytes>{filter_row(1), filter_row(2), filter_row(3)}));
    EXPECT_TRUE(read(0).empty());
    EXPECT_TRUE(read(4).empty());

    // Delete the middle row as read; the others keep their order.
    Bytes middle = read(2);
    ASSERT_EQ(apmib_set(APMIB_TBL_DEL(kFilter), middle.data()), 1);
    EXPECT_EQ(rows(), (std::vector<Bytes>{filter_row(1), filter_row(3)}));
    EXPECT_EQ(apmib_set(APMIB_TBL_DEL(kFilter), middle.data()), 0) << "already gone";

    // Modify: the row as read, followed by its replacement.
    Bytes change = read(2);
    const Bytes replacement = filter_row(9, 1);
    change.insert(change.end(), replacement.begin(), replacement.end());
    ASSERT_EQ(apmib_set(APMIB_TBL_MOD(kFilter), change.data()), 1);
    EXPECT_EQ(rows(), (std::vector<Bytes>{filter_row(1), replacement}));
    EXPECT_EQ(apmib_set(APMIB_TBL_MOD(kFilter), change.data()), 0) << "old row no longer there";

    Bytes any(kRow, 0);
    ASSERT_EQ(apmib_set(APMIB_TBL_DELALL(kFilter), any.data()), 1);
    EXPECT_EQ(count(), 0);
}

TEST_F(TableTest, AddUntilFull)
{
    const int capacity = apmib::find_entry(kFilter)->capacity;
    for (int n = 1; n <= capacity; ++n) ASSERT_EQ(add(filter_row(static_cast<std::uint8_t>(n))), 1);
    EXPECT_EQ(add(filter_row(0xff)), -1);
    EXPECT_EQ(count(), capacity);
    EXPECT_EQ(read(capacity), filter_row(static_cast<std::uint8_t>(capacity)));
}

TEST_F(TableTest, PlainTableIdsAndAliases)
{
    constexpr std::size_t size = APMIB_SIZEOF_MIB_TIMING_SCHEDULE_TBL;
    Bytes led(size, 0), reboot(size, 0);
    std::memcpy(led.data(), "led", 3);
    std::memcpy(reboot.data(), "reboot", 6);
    ASSERT_EQ(apmib_set(MIB_TIMING_SCHEDULE_ADD, led.data()), 1);
    ASSERT_EQ(apmib_set(MIB_TIMING_SCHEDULE_ADD, reboot.data()), 1);
    Bytes row(size, 0);
    row[0] = 2;
    ASSERT_EQ(apmib_get(MIB_TIMING_SCHEDULE_TBL, row.data()), 1);
    EXPECT_EQ(row, reboot);
    ASSERT_EQ(apmib_set(MIB_TIMING_SCHEDULE_DEL, row.data()), 1);
    EXPECT_EQ(rows(MIB_TIMING_SCHEDULE_TBL_NUM, size), std::vector<Bytes>{led});
    ASSERT_EQ(apmib_set(MIB_TIMING_SCHEDULE_TBL_NUM + 4, row.data()), 1); // delete all
    EXPECT_EQ(count(MIB_TIMING_SCHEDULE_TBL_NUM), 0);
}

TEST_F(TableTest, PerInterfaceTablesAreSeparate)
{
    constexpr int acl = MIB_WLAN_ACL_TBL_NUM;
    constexpr std::size_t size = APMIB_SIZEOF_MIB_WLAN_ACL_TBL;
    wlan_idx = 1;
    vwlan_idx = 2;
    ASSERT_EQ(add(Bytes(size, 0x42), acl), 1);
    EXPECT_EQ(count(acl), 1);
    wlan_idx = 0;
    EXPECT_EQ(count(acl), 0);
    vwlan_idx = 0;
    wlan_idx = 1;
    EXPECT_EQ(count(acl), 0);
}

TEST_F(TableTest, RowsPersistAndStayPrivateUntilCommitted)
{
    ASSERT_EQ(add(filter_row(1)), 1);
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(add(filter_row(2)), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(rows(), std::vector<Bytes>{filter_row(1)});
}

} // namespace
} // namespace apmib_test
