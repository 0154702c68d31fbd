// Bounded texts and shell words.
#include "core/text.h"

#include <cstring>

namespace taskd
{

std::size_t copy_text(std::span<char> dst, std::string_view src) noexcept
{
    if (dst.empty()) return 0;
    const std::size_t n = src.size() < dst.size() - 1 ? src.size() : dst.size() - 1;
    if (n > 0) std::memcpy(dst.data(), src.data(), n);
    dst[n] = '\0';
    return n;
}

std::string_view field_text(std::span<const char> field) noexcept
{
    const void *nul = std::memchr(field.data(), '\0', field.size());
    const std::size_t len =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - field.data())
                       : field.size();
    return {field.data(), len};
}

std::string sh_word(std::string_view text)
{
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789+-:,./_=%@";
    if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos)
        return std::string{text};
    std::string word = "'";
    for (char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

} // namespace taskd
