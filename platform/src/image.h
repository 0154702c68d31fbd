// A whole store in memory: one value per entry and interface.
#pragma once

#include <cstdint>
#include <vector>

#include "registry.h"

namespace apmib {

using Bytes = std::vector<std::uint8_t>;

// A record of the store file whose id this build does not know (written by a newer one): kept
// as it was and written back, so that an older program's commit does not lose it.
struct ForeignRecord {
    std::uint32_t id = 0;
    std::uint8_t interface = 0;
    std::uint16_t row_size = 0;
    Bytes data;
};

struct Image {
    // Indexed by Entry::first_cell + interface. A value is entry.size bytes; a table's value is
    // its rows one after another (entry.size bytes each).
    std::vector<Bytes> cells;
    std::vector<ForeignRecord> foreign;
};

// The factory defaults, built once from the registry.
const Image &factory_image();

// The whole store as this process reads it: committed values with its own writes on top.
Image current_image();

} // namespace apmib
