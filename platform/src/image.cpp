/*
 * Builds the factory-default image once, on first use, and hands out that same image on every
 * later call.
 */
#include "image.h"

#include "log.h"
#include "value_text.h"

namespace apmib {

const Image &factory_image()
{
    static const Image image = [] {
        Image built;
        built.cells.resize(cell_count());
        for (const Entry &e : entries()) {
            if (e.is_table()) continue; // tables start empty
            for (int i = 0; i < e.cells(); ++i) {
                Bytes &value = built.cells[e.first_cell + static_cast<std::size_t>(i)];
                value.assign(e.size, 0);
                // Each interface cell parses its own factory text. A value that fails to parse is
                // logged and reset to all zero, so no half-written value is kept.
                if (!parse_value(e, factory_text(e, i), value)) {
                    log_line("bad factory value of %.*s", static_cast<int>(e.name.size()),
                             e.name.data());
                    value.assign(e.size, 0);
                }
            }
        }
        return built;
    }();
    return image;
}

} // namespace apmib
