// Fixed-size text fields of mgmtd's request and result records: every text that goes into such
// a field goes through copy_text(), so it always fits and is always NUL-terminated; text_of()
// reads a field back without running past its end (the shared helpers of libkit).
#pragma once

#include <kit/text.hpp>

namespace mgmtd {

using kit::copy_text;
using kit::kNoLimit;
using kit::text_of;

} // namespace mgmtd
