// Owned stdio streams for mgmtd's file and driver reads (libkit's shared owner).
#pragma once

#include <kit/fd.hpp>
#include <libkit.h>

namespace mgmtd {

using File = kit::File;
using kit::open_file;

// A driver file (/proc/wlanN/..., /proc/hwl865x/..., /proc/eth1/...): the real one on the
// router, its fixture in a host build.
inline File open_driver_file(const char *path, const char *mode)
{
    return File(plat_driver_fopen(path, mode));
}

} // namespace mgmtd
