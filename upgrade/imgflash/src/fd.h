// Owner of one file descriptor (libkit's shared owner).
#pragma once

#include <kit/fd.hpp>

namespace imgflash {

using Fd = kit::UniqueFd;

} // namespace imgflash
