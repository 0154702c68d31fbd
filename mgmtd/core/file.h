// Owned stdio streams for mgmtd's file and driver reads.
#pragma once

#include <libkit.h>

#include <cstdio>
#include <memory>

namespace mgmtd {

struct FileClose {
    void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

inline File open_file(const char *path, const char *mode)
{
    return File(path != nullptr ? std::fopen(path, mode) : nullptr);
}

// A driver file (/proc/wlanN/..., /proc/hwl865x/..., /proc/eth1/...): the real one on the
// router, its fixture in a host build.
inline File open_driver_file(const char *path, const char *mode)
{
    return File(plat_driver_fopen(path, mode));
}

} // namespace mgmtd
