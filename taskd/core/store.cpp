// Store helpers.
#include "core/store.h"

#include "core/log.h"

#include <cstdint>

namespace taskd::store
{

bool get_int(int id, std::size_t size, int &out) noexcept
{
    // A 1-byte entry is read into a byte and widened, so the result lies in 0..255.
    if (size == 1) {
        std::uint8_t byte = 0;
        if (!apmib_get(id, &byte)) return false;
        out = byte;
        return true;
    }
    std::int32_t value = 0;
    // Only sizes 1 and 4 are handled; any other size fails without touching the store.
    if (size != sizeof value || !apmib_get(id, &value)) return false;
    out = value;
    return true;
}

bool set_int(int id, std::size_t size, int value) noexcept
{
    if (size == 1) {
        // Keeps only the low byte: 300 is stored as 44.
        const auto byte = static_cast<std::uint8_t>(value);
        return apmib_set(id, &byte) == 1;
    }
    const std::int32_t v = value;
    return size == sizeof v && apmib_set(id, &v) == 1;
}

Change::~Change()
{
    // Drops uncommitted writes on any exit without a successful commit(), whether an early return
    // or apmib_update(4) returning 0.
    if (!committed_) apmib_discard();
}

bool Change::commit() noexcept
{
    if (apmib_update(4) == 0) {
        TASKD_ERR("Commit the store fail!");
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace taskd::store
