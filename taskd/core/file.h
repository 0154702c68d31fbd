// Owners of open files and descriptors (libkit's shared ones).
#pragma once

#include <kit/fd.hpp>

namespace taskd
{

using FilePtr = kit::File;
using kit::UniqueFd;

} // namespace taskd
