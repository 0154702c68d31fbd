// Owning file descriptor (libkit's shared owner).
#pragma once

#include <kit/fd.hpp>

namespace apmib {

using kit::UniqueFd;

} // namespace apmib
