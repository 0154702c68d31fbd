/*
 * Builds the entry registry at compile time from apmib_entries.def, which is included three times
 * with different macro definitions: for the entries and their cell ranges, for the table aliases
 * and for the per-interface factory overrides. An id-sorted index is added on top. A static_assert
 * enforces the registry rules, so a bad definition fails the build. At run time the functions only
 * search these arrays.
 */
#include "registry.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace apmib {
namespace {

// Tokens of apmib_entries.def.
constexpr int ALL = -1;
// A scope sets two flags of an entry: WLAN and WLAN_HW make it per-interface, while HW and WLAN_HW
// mark it as hardware.
enum Scope : std::uint8_t { GLOBAL, WLAN, HW, WLAN_HW };
namespace type_token {
constexpr Type INT = Type::Int, BYTE = Type::Byte, IPV4 = Type::Ipv4, MAC = Type::Mac,
               TEXT = Type::Text, BYTES = Type::Bytes;
}
constexpr bool per_interface(Scope s)
{
    return s == WLAN || s == WLAN_HW;
}
constexpr bool hardware(Scope s)
{
    return s == HW || s == WLAN_HW;
}

constexpr auto kEntries = [] {
    std::array rows{
// clang-format off
#define APMIB_ENTRY(name, id, type, size, scope, factory) \
    Entry{"MIB_" #name, id, type_token::type, size, per_interface(scope), hardware(scope), \
          0, {}, factory},
#define APMIB_TABLE(name, id, row_name, row_size, capacity, scope) \
    Entry{"MIB_" #name, id, Type::Table, row_size, per_interface(scope), hardware(scope), \
          capacity, "MIB_" #row_name, {}},
// clang-format on
#define APMIB_ALIAS(name, id)
#define APMIB_IF_DEFAULT(name, radio, vwlan, factory)
#include "apmib_entries.def"
#undef APMIB_ENTRY
#undef APMIB_TABLE
#undef APMIB_ALIAS
#undef APMIB_IF_DEFAULT
    };
    // Cells are handed out in definition order, and each entry takes e.cells() consecutive ones.
    // For example, entries with 1 and 12 cells get first cells 0 and 1, and the next entry starts
    // at 13.
    std::size_t cell = 0;
    for (auto &e : rows) {
        e.first_cell = cell;
        cell += static_cast<std::size_t>(e.cells());
    }
    return rows;
}();

struct Alias {
    std::string_view name;
    int id;
};
// The empty-named last element keeps the array valid when the file defines no aliases; every loop
// over it skips that element.
constexpr Alias kAliases[] = {
#define APMIB_ENTRY(name, id, type, size, scope, factory)
#define APMIB_TABLE(name, id, row_name, row_size, capacity, scope)
#define APMIB_ALIAS(name, id) {"MIB_" #name, id},
#define APMIB_IF_DEFAULT(name, radio, vwlan, factory)
#include "apmib_entries.def"
#undef APMIB_ENTRY
#undef APMIB_TABLE
#undef APMIB_ALIAS
#undef APMIB_IF_DEFAULT
    {{}, 0}, // end
};

struct InterfaceDefault {
    std::string_view name;
    int radio;
    int vwlan;
    std::string_view factory;
};
constexpr InterfaceDefault kInterfaceDefaults[] = {
#define APMIB_ENTRY(name, id, type, size, scope, factory)
#define APMIB_TABLE(name, id, row_name, row_size, capacity, scope)
#define APMIB_ALIAS(name, id)
#define APMIB_IF_DEFAULT(name, radio, vwlan, factory) {"MIB_" #name, radio, vwlan, factory},
#include "apmib_entries.def"
#undef APMIB_ENTRY
#undef APMIB_TABLE
#undef APMIB_ALIAS
#undef APMIB_IF_DEFAULT
    {{}, 0, 0, {}}, // end
};

// Entries sorted by id, for lookups.
constexpr auto kById = [] {
    // Sorting puts equal ids next to each other, so the consistency check finds duplicates by
    // comparing neighbours.
    std::array<std::pair<int, std::size_t>, kEntries.size()> index{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) index[i] = {kEntries[i].id, i};
    std::sort(index.begin(), index.end());
    return index;
}();

constexpr const Entry *entry_with_id(int id)
{
    for (const auto &e : kEntries)
        if (e.id == id) return &e;
    return nullptr;
}

// The rules a registry must keep, checked while compiling.
constexpr bool registry_is_consistent()
{
    constexpr int kIdLimit = 0x8000; // ids above carry the table operation flags
    for (std::size_t i = 1; i < kById.size(); ++i)
        if (kById[i].first == kById[i - 1].first) return false; // duplicate id
    for (const auto &e : kEntries) {
        // Ids must leave room below the flag bits for a table's four own ids. For example, 0x7ffb
        // passes, but 0x7ffc fails because 0x7ffc + 4 reaches 0x8000.
        if (e.id <= 0 || e.id + 4 >= kIdLimit) return false;
        switch (e.type) {
        case Type::Int:
        case Type::Ipv4:
            if (e.size != 4) return false;
            break;
        case Type::Byte:
            if (e.size != 1) return false;
            break;
        case Type::Mac:
            if (e.size != 6) return false;
            break;
        case Type::Text:
            if (e.size < 2) return false;
            break;
        case Type::Bytes:
            if (e.size < 1) return false;
            break;
        case Type::Table:
            if (e.size < 1 || e.capacity < 1) return false;
            // resolve() reads N+1..N+4 as operations on table N only when no entry has that id, so
            // no entry may take one.
            for (int k = 1; k <= 4; ++k) // a table's own ids
                if (entry_with_id(e.id + k)) return false;
            break;
        }
        // No two entries may share a name, and no row name may repeat or equal another entry's
        // name, so find_entry(name) has a single answer.
        for (const auto &other : kEntries)
            if (&other != &e && (other.name == e.name || other.name == e.row_name ||
                                 (!e.row_name.empty() && other.row_name == e.row_name)))
                return false;
    }
    for (const auto &a : kAliases) {
        if (a.name.empty()) continue;
        bool owned = false;
        // An alias must be one of some table's ids N+1..N+4 and must not be any entry's own id.
        for (int k = 1; k <= 4; ++k) {
            const Entry *table = entry_with_id(a.id - k);
            owned = owned || (table && table->type == Type::Table);
        }
        if (!owned || entry_with_id(a.id)) return false;
    }
    for (const auto &d : kInterfaceDefaults) {
        if (d.name.empty()) continue;
        const Entry *target = nullptr;
        for (const auto &e : kEntries)
            if (e.name == d.name) target = &e;
        // An override may only target a per-interface, non-table entry, and its radio and vwlan
        // must each be ALL or in range.
        if (!target || !target->per_interface || target->type == Type::Table) return false;
        if (d.radio != ALL && (d.radio < 0 || d.radio >= kRadios)) return false;
        if (d.vwlan != ALL && (d.vwlan < 0 || d.vwlan >= kVwlans)) return false;
    }
    return true;
}
static_assert(registry_is_consistent(), "apmib_entries.def breaks a registry rule");

bool same_name(std::string_view registry_name, std::string_view wanted)
{
    constexpr std::string_view prefix = "MIB_";
    // Each registry character must equal the upper-cased character of wanted, so "mib_foo" and
    // "foo" both find "MIB_FOO". Every name passed in starts with MIB_; substr throws on anything
    // shorter.
    auto upper_equal = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return x == std::toupper(static_cast<unsigned char>(y));
               });
    };
    return upper_equal(registry_name, wanted) ||
           upper_equal(registry_name.substr(prefix.size()), wanted);
}

} // namespace

std::span<const Entry> entries()
{
    return kEntries;
}

std::size_t cell_count()
{
    return kEntries.back().first_cell + static_cast<std::size_t>(kEntries.back().cells());
}

const Entry *find_entry(int id)
{
    // Searching for {id, 0} lands on the pair with that id if it exists, because indices are never
    // below 0.
    auto it = std::lower_bound(kById.begin(), kById.end(), std::pair<int, std::size_t>{id, 0});
    return it != kById.end() && it->first == id ? &kEntries[it->second] : nullptr;
}

const Entry *find_entry(std::string_view name)
{
    // A row name leads to its table's entry. An alias leads to the table whose count id lies 1 to
    // 4 below the alias id.
    for (const auto &e : kEntries)
        if (same_name(e.name, name) || (e.is_table() && same_name(e.row_name, name))) return &e;
    for (const auto &a : kAliases) {
        if (a.name.empty() || !same_name(a.name, name)) continue;
        for (int k = 1; k <= 4; ++k)
            if (const Entry *table = find_entry(a.id - k); table && table->is_table()) return table;
    }
    return nullptr;
}

std::string_view factory_text(const Entry &entry, int interface)
{
    std::string_view text = entry.factory;
    // The interface index is radio * kVwlans + vwlan. The loop does not stop at the first match,
    // so a later matching override wins: an ALL/ALL line followed by a radio 1 line gives radio 1
    // the second text.
    const int radio = interface / kVwlans, vwlan = interface % kVwlans;
    for (const auto &d : kInterfaceDefaults)
        if (d.name == entry.name && (d.radio == ALL || d.radio == radio) &&
            (d.vwlan == ALL || d.vwlan == vwlan))
            text = d.factory;
    return text;
}

std::optional<Target> resolve(int id)
{
    // Table operations: the flag bits above 0x7fff, added to the count id plus an offset.
    struct Derived {
        int flags;
        int offset;
        Op op;
    };
    static constexpr Derived kDerived[] = {
        {0x8000, 1, Op::Read},       {0x10000, 2, Op::Add},     {0x20000, 3, Op::Delete},
        {0x40000, 4, Op::DeleteAll}, {0x120000, 3, Op::Modify},
    };
    // The table's own plain ids: row name (read), then add, delete, delete all.
    static constexpr Op kPlain[] = {Op::Read, Op::Add, Op::Delete, Op::DeleteAll};

    if (id <= 0) return std::nullopt;
    // For example, APMIB_TBL_MOD(100) is 0x120000 + 103, which gives flags 0x120000 and low 103,
    // and so table 100 with Modify. The flags must match a combination exactly, so Modify is never
    // taken for Delete's 0x20000.
    const int flags = id & ~0x7fff, low = id & 0x7fff;
    if (flags == 0) {
        if (const Entry *e = find_entry(low))
            return Target{e, e->is_table() ? Op::Count : Op::Value};
        // This handles a plain id with no entry of its own: id 102, with a table at 100, gives
        // kPlain[1], which is Add.
        for (int k = 1; k <= 4; ++k)
            if (const Entry *e = find_entry(low - k); e && e->is_table())
                return Target{e, kPlain[k - 1]};
        return std::nullopt;
    }
    for (const auto &d : kDerived)
        if (d.flags == flags) {
            const Entry *e = find_entry(low - d.offset);
            if (e && e->is_table()) return Target{e, d.op};
        }
    return std::nullopt;
}

} // namespace apmib
