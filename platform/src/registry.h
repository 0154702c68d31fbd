// The registry of store entries, built from apmib_entries.def.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace apmib {

enum class Type : std::uint8_t { Int, Byte, Ipv4, Mac, Text, Bytes, Table };

inline constexpr int kRadios = 2;
inline constexpr int kVwlans = 6;
inline constexpr int kInterfaces = kRadios * kVwlans;

struct Entry {
    std::string_view name; // "MIB_LAN_IP_ADDR"; a table is named by its count entry
    int id;                // a table's count id
    Type type;
    std::uint16_t size;        // bytes moved by get and set; for a table, one row
    bool per_interface;        // one value per interface (radio * kVwlans + vwlan)
    bool hardware;             // kept by a factory reset
    std::uint16_t capacity;    // tables: most rows
    std::string_view row_name; // tables: "MIB_x_TBL", id + 1
    std::string_view factory;  // factory value as text (tables start empty)
    std::size_t first_cell = 0;

    constexpr int cells() const { return per_interface ? kInterfaces : 1; }
    constexpr bool is_table() const { return type == Type::Table; }
};

std::span<const Entry> entries();
// Number of values in a whole store: one per global entry, kInterfaces per per-interface one.
std::size_t cell_count();

// By an entry's own id (a table's count id).
const Entry *find_entry(int id);
// By entry, table row or alias name, with or without the MIB_ prefix, in any case.
const Entry *find_entry(std::string_view name);

// Factory value of an entry on one interface (0 for global entries).
std::string_view factory_text(const Entry &entry, int interface);

// What an id passed to apmib_get/apmib_set asks for.
enum class Op { Value, Count, Read, Add, Delete, DeleteAll, Modify };
struct Target {
    const Entry *entry;
    Op op;
};
std::optional<Target> resolve(int id);

} // namespace apmib
