/*
 * Turns the buffer apmib_set receives into a TableChange and replays it over a table's packed
 * rows. Delete and Modify find their target by an exact byte match with the row as it was read.
 * Add checks capacity first, and refused changes leave the rows untouched.
 */
#include "table_change.h"

#include <algorithm>

namespace apmib {
namespace {

// Offset of the first row equal to `row`, or -1.
std::ptrdiff_t find_row(const Entry &table, const Bytes &rows, const Bytes &row)
{
    // Walks whole rows only; a trailing partial row is never compared.
    for (std::size_t at = 0; at + table.size <= rows.size(); at += table.size)
        if (std::equal(row.begin(), row.end(), rows.begin() + static_cast<std::ptrdiff_t>(at)))
            return static_cast<std::ptrdiff_t>(at);
    return -1;
}

} // namespace

TableChange table_change(const Entry &table, Op op, const std::uint8_t *in)
{
    TableChange change{op, {}, {}};
    // The input is not read at all.
    if (op == Op::DeleteAll) return change; // the buffer only has to be there
    change.row.assign(in, in + table.size);
    // A modify buffer holds two rows: the row as read, then its replacement.
    if (op == Op::Modify) change.replacement.assign(in + table.size, in + 2 * table.size);
    return change;
}

Outcome apply(const Entry &table, Bytes &rows, const TableChange &change)
{
    switch (change.op) {
    case Op::Add:
        // Counted in whole rows, so the rows never exceed capacity.
        if (rows.size() / table.size >= table.capacity) return Outcome::Full;
        rows.insert(rows.end(), change.row.begin(), change.row.end());
        return Outcome::Done;
    case Op::Delete:
    case Op::Modify: {
        const auto at = find_row(table, rows, change.row);
        if (at < 0) return Outcome::NotFound;
        if (change.op == Op::Delete)
            rows.erase(rows.begin() + at, rows.begin() + at + table.size);
        else
            std::copy(change.replacement.begin(), change.replacement.end(), rows.begin() + at);
        return Outcome::Done;
    }
    case Op::DeleteAll:
        rows.clear();
        return Outcome::Done;
    case Op::Value:
    case Op::Count:
    case Op::Read:
        break;
    }
    // Read-only operations change nothing and are reported as NotFound.
    return Outcome::NotFound;
}

} // namespace apmib
