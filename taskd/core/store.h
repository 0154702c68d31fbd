// The configuration store as taskd uses it: scalar entries of either width, the Wi-Fi interface
// selection, and changes that are committed whole or dropped.
#pragma once

#include <apmib.h>

#include <cstddef>

// An entry's id and the size apmib_get() copies, for the scalar helpers:
//     taskd::store::set_int(TASKD_MIB(LED_SWITCH), 0)
#define TASKD_MIB(name) MIB_##name, std::size_t(APMIB_SIZEOF_MIB_##name)

namespace taskd::store
{

// Reads or writes a 1- or 4-byte integer entry. False when the store refuses.
bool get_int(int id, std::size_t size, int &out) noexcept;
bool set_int(int id, std::size_t size, int value) noexcept;

// Selects an interface for per-interface entries and puts the caller's selection back when it
// goes out of scope.
class WlanSelection
{
  public:
    WlanSelection() noexcept : radio_(wlan_idx), vwlan_(vwlan_idx) {}
    ~WlanSelection() { restore(); }
    WlanSelection(const WlanSelection &) = delete;
    WlanSelection &operator=(const WlanSelection &) = delete;

    void select(int radio, int vwlan) noexcept
    {
        wlan_idx = radio;
        vwlan_idx = vwlan;
    }
    void restore() noexcept
    {
        wlan_idx = radio_;
        vwlan_idx = vwlan_;
    }

  private:
    int radio_;
    int vwlan_;
};

// A group of writes that must land together: commit() commits them (apmib_update(4)); if the
// group is left without a successful commit (a failure half-way, a failed commit), its
// uncommitted writes are dropped, so no later commit of another action carries them.
class Change
{
  public:
    Change() = default;
    ~Change();
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

    bool commit() noexcept;

  private:
    bool committed_ = false;
};

} // namespace taskd::store
