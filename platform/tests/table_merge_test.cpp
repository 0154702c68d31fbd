// Table changes of several programs at once: each program's adds, deletes and modifies are
// made again over the rows the others committed meanwhile, so none of them is lost, and a
// change whose row another program changed or removed follows one rule (table_change.h).
#include "store_fixture.h"

#include <functional>

#include "store_file.h"

namespace apmib_test {
namespace {

constexpr int kFilter = MIB_MACFILTER_TBL_NUM;
constexpr std::size_t kRow = APMIB_SIZEOF_MIB_MACFILTER_TBL;

// A MAC filter row: MAC 02:00:00:00:<hi>:<lo>.
Bytes row(int n)
{
    Bytes r(kRow, 0);
    r[0] = 0x02;
    r[4] = static_cast<std::uint8_t>(n >> 8);
    r[5] = static_cast<std::uint8_t>(n);
    return r;
}
// The numbers of rows made by row(n), in order; a row of any other shape is -1.
std::vector<int> numbers(const std::vector<Bytes> &rows)
{
    std::vector<int> out;
    for (const Bytes &r : rows) {
        const int n = r.size() == kRow ? r[4] << 8 | r[5] : -1;
        out.push_back(n >= 0 && r == row(n) ? n : -1);
    }
    return out;
}
Bytes joined(const Bytes &a, const Bytes &b)
{
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
}

std::vector<Bytes> rows_read()
{
    std::vector<Bytes> all;
    int count = 0;
    if (apmib_get(kFilter, &count) != 1) return {{}};
    for (int i = 1; i <= count; ++i) {
        Bytes r(kRow, 0);
        r[0] = static_cast<std::uint8_t>(i);
        if (apmib_get(APMIB_TBL_READ(kFilter), r.data()) != 1) return {{}};
        all.push_back(r);
    }
    return all;
}
// The rows of the committed file, as a program starting now would read them.
std::vector<Bytes> rows_committed(const std::string &store)
{
    auto loaded = apmib::file::load(store);
    EXPECT_EQ(loaded.status, apmib::file::Status::Ok) << loaded.why;
    const apmib::Entry &e = *apmib::find_entry(kFilter);
    const Bytes &cell = loaded.image.cells[e.first_cell];
    std::vector<Bytes> all;
    for (std::size_t at = 0; at < cell.size(); at += kRow)
        all.emplace_back(cell.begin() + static_cast<std::ptrdiff_t>(at),
                         cell.begin() + static_cast<std::ptrdiff_t>(at + kRow));
    return all;
}

int add(const Bytes &r) { return apmib_set(APMIB_TBL_ADD(kFilter), r.data()); }
int del(const Bytes &r) { return apmib_set(APMIB_TBL_DEL(kFilter), r.data()); }
int mod(const Bytes &from, const Bytes &to)
{
    return apmib_set(APMIB_TBL_MOD(kFilter), joined(from, to).data());
}
int del_all()
{
    Bytes any(kRow, 0);
    return apmib_set(APMIB_TBL_DELALL(kFilter), any.data());
}

using TableMergeTest = StoreTest;

// Two programs add a row each to the same table at the same moment, round after round. In
// half of the rounds both have added before either commits (the commits then meet under the
// lock); in the others both add and commit as fast as they can once told to go. Every round
// ends with both rows, once each.
TEST_F(TableMergeTest, TwoProgramsAddingAtOnceKeepBothRows)
{
    constexpr int kRounds = 150;
    auto writer = [](int who) {
        return [who](Child &self) {
            apmib_reinit();
            for (int round = 0; round < kRounds; ++round) {
                const Bytes mine = row(round * 2 + who);
                if (round % 2 == 0) {
                    if (rows_read().size() != 0 || add(mine) != 1) return 10;
                    self.send('a');
                    if (self.receive() != 'c' || apmib_update(4) != 1) return 11;
                } else {
                    if (self.receive() != 'g' || add(mine) != 1 || apmib_update(4) != 1) return 12;
                }
                self.send('d');
                if (self.receive() != 'n') return 13;
            }
            return 0;
        };
    };
    ASSERT_EQ(del_all(), 1); // the store file is there before the writers start
    ASSERT_EQ(apmib_update(4), 1);
    Child first(writer(0)), second(writer(1));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) {
            ASSERT_EQ(first.receive(), 'a');
            ASSERT_EQ(second.receive(), 'a');
            first.send('c');
            second.send('c');
        } else {
            first.send('g');
            second.send('g');
        }
        ASSERT_EQ(first.receive(), 'd');
        ASSERT_EQ(second.receive(), 'd');

        auto got = numbers(rows_committed(store_path_));
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, (std::vector<int>{round * 2, round * 2 + 1}));

        ASSERT_EQ(del_all(), 1); // the next round starts from an empty table
        ASSERT_EQ(apmib_update(4), 1);
        first.send('n');
        second.send('n');
    }
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
}

// This program changes a committed table [1, 2, 3] without committing; another program then
// changes it and commits; then this program commits. What this program reads in between is
// what its commit writes.
TEST_F(TableMergeTest, ChangesMeetingAnotherProgramsCommit)
{
    const int capacity = apmib::find_entry(kFilter)->capacity;
    struct Case {
        const char *name;
        std::function<int()> ours;   // 1: the change was taken
        std::function<int()> theirs; // 1: the change was taken
        std::vector<int> result;
        bool logged; // a change of ours was dropped, with one line
    };
    const Case cases[] = {
        {"both add", [] { return add(row(5)); }, [] { return add(row(4)); },
         {1, 2, 3, 4, 5}, false},
        {"add while they delete", [] { return add(row(5)); }, [] { return del(row(1)); },
         {2, 3, 5}, false},
        {"delete while they add", [] { return del(row(2)); }, [] { return add(row(4)); },
         {1, 3, 4}, false},
        {"modify while they add", [] { return mod(row(2), row(9)); }, [] { return add(row(4)); },
         {1, 9, 3, 4}, false},
        {"both delete the same row", [] { return del(row(2)); }, [] { return del(row(2)); },
         {1, 3}, false},
        {"delete a row they modified", [] { return del(row(2)); },
         [] { return mod(row(2), row(8)); }, {1, 8, 3}, false},
        {"modify a row they deleted", [] { return mod(row(2), row(9)); },
         [] { return del(row(2)); }, {1, 3}, true},
        {"modify a row they modified", [] { return mod(row(2), row(9)); },
         [] { return mod(row(2), row(8)); }, {1, 8, 3}, true},
        {"delete all while they add", [] { return del_all(); }, [] { return add(row(4)); },
         {}, false},
        {"add while they fill the table", [] { return add(row(5)); },
         [capacity] {
             for (int n = 100; n < 100 + capacity - 3; ++n)
                 if (add(row(n)) != 1) return 0;
             return 1;
         },
         [capacity] {
             std::vector<int> full{1, 2, 3};
             for (int n = 100; n < 100 + capacity - 3; ++n) full.push_back(n);
             return full;
         }(),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(del_all(), 1);
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(add(row(n)), 1);
        ASSERT_EQ(apmib_update(4), 1);

        ASSERT_EQ(c.ours(), 1);
        Child other([&c](Child &) {
            apmib_reinit();
            return c.theirs() == 1 && apmib_update(4) == 1 ? 0 : 10;
        });
        ASSERT_EQ(other.wait(), 0);

        EXPECT_EQ(numbers(rows_read()), c.result) << "read before the commit";
        StderrCapture err;
        ASSERT_EQ(apmib_update(4), 1);
        EXPECT_EQ(err.lines().size(), c.logged ? 1u : 0u);
        EXPECT_EQ(numbers(rows_committed(store_path_)), c.result) << "committed";
        EXPECT_EQ(numbers(rows_read()), c.result) << "read after the commit";
    }
}

} // namespace
} // namespace apmib_test
