// A change of a table kept as the operation that made it, so that it can be made again over a
// newer copy of the table: at commit time, under the lock, each program's table changes are
// replayed over the latest committed rows instead of replacing them.
//
// One rule decides a change whose row is gone: a change names its row by the bytes it had
// when it was read, and takes effect only while a row with exactly those bytes is there.
//   - add        appends; when the table is full the row is refused (Outcome::Full).
//   - delete     removes the first row equal to the row as read; none left: nothing to do.
//   - modify     overwrites the first row equal to the row as read; none left (another
//                program changed or removed it): the change is not made (Outcome::NotFound).
//   - delete all empties the table, rows others added included.
#pragma once

#include <cstdint>

#include "image.h"
#include "registry.h"

namespace apmib {

struct TableChange {
    Op op;             // Add, Delete, Modify or DeleteAll
    Bytes row;         // Add: the new row; Delete, Modify: the row as read
    Bytes replacement; // Modify: what the row becomes
};

enum class Outcome { Done, NotFound, Full };

// A change as apmib_set receives it: the row (followed, for a modify, by its replacement).
TableChange table_change(const Entry &table, Op op, const std::uint8_t *in);

// Makes the change on `rows` (the table's rows one after another). Anything but Done leaves
// `rows` as it was; the rows never exceed the table's capacity.
Outcome apply(const Entry &table, Bytes &rows, const TableChange &change);

} // namespace apmib
