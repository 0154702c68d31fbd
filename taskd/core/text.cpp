// Shell words.
#include "core/text.h"

namespace taskd
{

std::string sh_word(std::string_view text)
{
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789+-:,./_=%@";
    // An empty text falls through to quoting and becomes '', so the shell still sees one word.
    if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos)
        return std::string{text};
    std::string word = "'";
    for (char c : text) {
        // A quote closes the quoted part, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

} // namespace taskd
