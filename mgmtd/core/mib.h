// Small C++ helpers over the configuration store (apmib.h): scalar reads and writes, and the
// Wi-Fi interface selection restored at the end of a scope.
#pragma once

#include <apmib.h>

namespace mgmtd {

// Scalars (INT and BYTE entries) through a cleared int.
inline bool mib_get_int(int id, int &value)
{
    int v = 0;
    if (!apmib_get(id, &v))
        return false;
    value = v;
    return true;
}

inline bool mib_set_int(int id, int value)
{
    return apmib_set(id, &value) != 0;
}

// Selects interfaces for per-interface entries and puts the previous selection back when the
// scope ends (nestable, unlike the store's one-level save).
class WlanSelection {
public:
    WlanSelection() noexcept : radio_(wlan_idx), vwlan_(vwlan_idx) {}
    ~WlanSelection()
    {
        wlan_idx = radio_;
        vwlan_idx = vwlan_;
    }
    WlanSelection(const WlanSelection &) = delete;
    WlanSelection &operator=(const WlanSelection &) = delete;

    void select(int radio, int vwlan) noexcept
    {
        wlan_idx = radio;
        vwlan_idx = vwlan;
    }

private:
    int radio_;
    int vwlan_;
};

// Per-interface scalars of radio `radio`, interface `vwlan` (0 main, 1..4 virtual, 5 client).
inline bool mib_get_wlan_int(int radio, int vwlan, int id, int &value)
{
    WlanSelection sel;
    sel.select(radio, vwlan);
    return mib_get_int(id, value);
}

inline bool mib_set_wlan_int(int radio, int vwlan, int id, int value)
{
    WlanSelection sel;
    sel.select(radio, vwlan);
    return mib_set_int(id, value);
}

inline constexpr int kRadios = 2;
inline constexpr int kGuestVwlan = 2;
inline constexpr int kClientVwlan = 5;

} // namespace mgmtd
