// Bounded texts (libkit's shared helpers: every fixed-size text of taskd - names, colours, time
// texts, store fields - is filled through copy_text()) and shell words.
#pragma once

#include <kit/text.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace taskd
{

using kit::copy_text;
using kit::text_of;

// The text of a fixed-size field that may lack its NUL (a store record): up to the first NUL
// or the end of the field.
inline std::string_view field_text(std::span<const char> field) noexcept
{
    return kit::text_of(field);
}

// One word for /bin/sh: the text itself when it holds only characters without meaning to the
// shell, else the text in single quotes (with each ' written as '\'').
std::string sh_word(std::string_view text);

} // namespace taskd
