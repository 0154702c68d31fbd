// Table operations: count, read by index, add until full, delete as read, delete all, modify.
#include "store_fixture.h"

#include <algorithm>
#include <random>

namespace apmib_test {
namespace {

constexpr int kFilter = MIB_MACFILTER_TBL_NUM;
constexpr std::size_t kRow = APMIB_SIZEOF_MIB_MACFILTER_TBL;

// A MAC filter row: MAC 02:00:00:00:00:<n>, list kind at +27.
Bytes filter_row(std::uint8_t n, std::uint8_t kind = 0)
{
    // Only the MAC's first and last bytes and the kind byte are set, all else zero, so rows with
    // the same n and kind compare equal.
    Bytes row(kRow, 0);
    row[0] = 0x02;
    row[5] = n;
    row[27] = kind;
    return row;
}

class TableTest : public StoreTest {
protected:
    // Getting the table's own id yields its row count; n stays -1 if the get fails.
    static int count(int table = kFilter)
    {
        int n = -1;
        EXPECT_EQ(apmib_get(table, &n), 1);
        return n;
    }
    // Reads row `index` the way callers do: a cleared buffer with the index in its first byte.
    static Bytes read(int index, int table = kFilter, std::size_t size = kRow)
    {
        // Indices start at 1; one outside 1 to count makes the get fail and an empty vector come
        // back, as read(0) and read(4) show. The index fits in one byte, so only 0 to 255 can be
        // asked for.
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
        // Reads rows 1 to count in order, taking the count once at the start.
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
    // Deletion matches the row by content, which is why deleting the same bytes again returns 0.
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
    // Fills every slot; the next add returns -1, distinct from the 0 of a delete or modify that
    // finds nothing, and the count stays at capacity.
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
    // MIB_TIMING_SCHEDULE_TBL reads the row whose index is in the first byte, here 2, the second
    // row added; the bytes read back then serve as the row to delete.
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
    // Each pair of wlan_idx and vwlan_idx has its own table: the row added under 1 and 2 is not
    // counted under 0 and 2 or under 1 and 0.
    ASSERT_EQ(add(Bytes(size, 0x42), acl), 1);
    EXPECT_EQ(count(acl), 1);
    wlan_idx = 0;
    EXPECT_EQ(count(acl), 0);
    vwlan_idx = 0;
    wlan_idx = 1;
    EXPECT_EQ(count(acl), 0);
}

// Own changes are read back at once, before the commit, and a discard drops them all.
TEST_F(TableTest, OwnChangesShowBeforeCommitAndDiscardDropsThem)
{
    for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_EQ(add(filter_row(n)), 1);
    ASSERT_EQ(apmib_update(4), 1);
    const auto committed = rows();

    ASSERT_EQ(add(filter_row(4)), 1);
    // The row to delete is built afresh rather than read, since matching is by content.
    ASSERT_EQ(apmib_set(APMIB_TBL_DEL(kFilter), filter_row(1).data()), 1);
    Bytes change = filter_row(2);
    const Bytes replacement = filter_row(7, 1);
    change.insert(change.end(), replacement.begin(), replacement.end());
    ASSERT_EQ(apmib_set(APMIB_TBL_MOD(kFilter), change.data()), 1);
    // The delete closes row 1's gap, the modify keeps row 2's position and the add appends row 4.
    EXPECT_EQ(rows(), (std::vector<Bytes>{replacement, filter_row(3), filter_row(4)}));

    apmib_discard();
    EXPECT_EQ(rows(), committed);
    // Committing after the discard rewrites the committed rows, and the reinit shows no discarded
    // change reached the file.
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(rows(), committed) << "a discarded change came back with the commit";

    // After a delete all, the rows added since are all there is.
    Bytes any(kRow, 0);
    ASSERT_EQ(apmib_set(APMIB_TBL_DELALL(kFilter), any.data()), 1);
    ASSERT_EQ(add(filter_row(9)), 1);
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(rows(), std::vector<Bytes>{filter_row(9)});
}

// Whatever a program did to a table, alone on the store its commit writes exactly what it read
// before committing: many random changes, checked against a plain model after each one.
TEST_F(TableTest, CommitWritesTheRowsThisProgramRead)
{
    const std::size_t capacity = apmib::find_entry(kFilter)->capacity;
    // The fixed seed makes the 600 steps the same on every run.
    std::mt19937 random(7);
    std::vector<Bytes> model;
    for (int step = 1; step <= 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Picks 0 to 4 add, half the steps; 5 and 6 delete; 7 and 8 modify; 9 deletes all only on
        // every fifth step and otherwise does nothing.
        const auto pick = std::uniform_int_distribution<int>(0, 9)(random);
        // Numbers 1 to 40 repeat often, so duplicate rows arise; std::find takes the first equal
        // row, so the model expects delete and modify to act on the first match too.
        const auto n = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 40)(random));
        const auto known = std::find(model.begin(), model.end(), filter_row(n));
        if (pick < 5) { // add (duplicates allowed)
            // Past capacity the add must return -1 and the model stays as it is.
            const bool fits = model.size() < capacity;
            ASSERT_EQ(add(filter_row(n)), fits ? 1 : -1);
            if (fits) model.push_back(filter_row(n));
        } else if (pick < 7) { // delete
            ASSERT_EQ(apmib_set(APMIB_TBL_DEL(kFilter), filter_row(n).data()),
                      known != model.end() ? 1 : 0);
            if (known != model.end()) model.erase(known);
        } else if (pick < 9) { // modify: the list kind changes
            Bytes change = filter_row(n);
            // The replacement is the row of the next number with kind 0, 40 wrapping to 1: for n
            // of 40 it is filter_row(1).
            const Bytes replacement = filter_row(static_cast<std::uint8_t>(n % 40 + 1), 0);
            change.insert(change.end(), replacement.begin(), replacement.end());
            ASSERT_EQ(apmib_set(APMIB_TBL_MOD(kFilter), change.data()),
                      known != model.end() ? 1 : 0);
            if (known != model.end()) *known = replacement;
        } else if (step % 5 == 0) {
            Bytes any(kRow, 0);
            ASSERT_EQ(apmib_set(APMIB_TBL_DELALL(kFilter), any.data()), 1);
            model.clear();
        }
        ASSERT_EQ(rows(), model);
        // Every 50 steps a commit and reinit check that the file holds exactly the rows read
        // before.
        if (step % 50 == 0) {
            ASSERT_EQ(apmib_update(4), 1);
            ASSERT_EQ(apmib_reinit(), 1);
            ASSERT_EQ(rows(), model) << "the commit wrote something else than was read";
        }
    }
}

// Swapping the radios moves per-interface tables too, and the commit keeps them swapped.
TEST_F(TableTest, SwappingRadiosMovesTheirTables)
{
    constexpr int acl = MIB_WLAN_ACL_TBL_NUM;
    constexpr std::size_t size = APMIB_SIZEOF_MIB_WLAN_ACL_TBL;
    // rows_of sets both global indices as a side effect before reading.
    auto rows_of = [&](int radio, int vwlan) {
        wlan_idx = radio;
        vwlan_idx = vwlan;
        return rows(acl, size);
    };
    wlan_idx = 0;
    vwlan_idx = 2;
    ASSERT_EQ(add(Bytes(size, 0x10), acl), 1);
    ASSERT_EQ(add(Bytes(size, 0x11), acl), 1);
    ASSERT_EQ(apmib_update(4), 1);
    wlan_idx = 1;
    // This uncommitted row under radio 1, virtual interface 2, must move just like radio 0's
    // committed rows.
    ASSERT_EQ(add(Bytes(size, 0x21), acl), 1); // not committed yet: moves all the same

    ASSERT_EQ(apmib_swap_radios(0, 1), 1);
    const std::vector<Bytes> was_radio0{Bytes(size, 0x10), Bytes(size, 0x11)};
    const std::vector<Bytes> was_radio1{Bytes(size, 0x21)};
    EXPECT_EQ(rows_of(0, 2), was_radio1);
    EXPECT_EQ(rows_of(1, 2), was_radio0);
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    // Still swapped after the reinit, so the commit wrote the swapped layout.
    EXPECT_EQ(rows_of(0, 2), was_radio1);
    EXPECT_EQ(rows_of(1, 2), was_radio0);
}

TEST_F(TableTest, RowsPersistAndStayPrivateUntilCommitted)
{
    ASSERT_EQ(add(filter_row(1)), 1);
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(add(filter_row(2)), 1);
    // The reinit drops the uncommitted row 2; only the committed row 1 remains.
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(rows(), std::vector<Bytes>{filter_row(1)});
}

} // namespace
} // namespace apmib_test
