// The device type a host name suggests.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "plat_lannet.h"

namespace {

// Keywords of computers come first: "win" in a phone's name makes it a PC.
constexpr std::string_view typePC[] = {"desktop", "win", "pc", "book", "computer",
                                       "\u7b14\u8bb0\u672c", "\u7535\u8111"};
constexpr std::string_view typePhone[] = {"phone", "honor",   "iqoo",   "mi",     "huawei",
                                          "galaxy", "vivo",   "oppo",   "meizu",  "realme",
                                          "ztereno", "newman", "nubia", "nokia",  "android",
                                          "jianguo"};

bool contains_any(const std::string &name, std::span<const std::string_view> keywords)
{
    return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) {
        return name.find(k) != std::string::npos;
    });
}

} // namespace

extern "C" {

const char *const deviceTypeName[3] = {"PC", "Phone", "Others"};

int getDevType(const char *name, const char *)
{
    if (name == nullptr) return 0;
    std::string lower(name);
    // ASCII letters only: the bytes of UTF-8 keywords stay as they are.
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (contains_any(lower, typePC)) return 0;
    if (contains_any(lower, typePhone)) return 1;
    return 0;
}

} // extern "C"
