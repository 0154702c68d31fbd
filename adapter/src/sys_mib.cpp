// Thin wrappers over the configuration store.
#include <cstring>

#include "apmib.h"
#include "sys_internal.h"

namespace {

// Kinds whose value is a scalar moved through a 4-byte int.
bool scalar_kind(int kind)
{
    return kind == 0 || kind == 1 || kind == 7;
}

// A scalar entry fits the 4-byte temporary; anything larger would overrun it.
bool fits_scalar(int id)
{
    const int size = apmib_entry_size(id);
    return size > 0 && size <= static_cast<int>(sizeof(int));
}

} // namespace

extern "C" {

int mib_get(int id, void *out)
{
    return apmib_get(id, out);
}

int mib_get_s(int id, void *out)
{
    return apmib_get(id, out);
}

int mib_set(int id, void *value)
{
    return apmib_set(id, value);
}

int mib_update(int kind)
{
    return apmib_update(kind);
}

int mib_get_other(int id, void *out, int kind)
{
    if (out == nullptr) return -1;
    if (!scalar_kind(kind)) return apmib_get(id, out) ? 0 : -1;
    if (!fits_scalar(id)) return -1;
    int value = 0;
    if (!apmib_get(id, &value)) return -1;
    std::memcpy(out, &value, sizeof value);
    return 0;
}

int mib_set_other(int id, void *value, int kind)
{
    if (value == nullptr) return -1;
    if (!scalar_kind(kind)) return apmib_set(id, value) ? 0 : -1;
    if (!fits_scalar(id)) return -1;
    int scalar = 0;
    std::memcpy(&scalar, value, sizeof scalar);
    return apmib_set(id, &scalar) ? 0 : -1;
}

int Commit(void)
{
    apmib_update(4);
    return 0;
}

} // extern "C"
