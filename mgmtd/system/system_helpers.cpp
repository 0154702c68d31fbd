// Repeat-day texts, the time-of-day check and the feature-support table.
#include "system/system_helpers.h"

#include "core/kit_log.h"
#include "core/text.h"

#include <libubox/blobmsg_json.h>
#include <json-c/json.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

namespace {

constexpr int kWeekDays = 7;

// Decimal value of a text as atoi reads it (blanks, a sign, digits; the rest ignored), but
// saturated instead of overflowing.
int leading_int(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

// Calls fn(part) for each non-empty part of text between separators, at most max_parts times.
template <typename Fn>
bool for_each_part(std::string_view text, char sep, int max_parts, Fn fn)
{
    int taken = 0;
    while (!text.empty() && taken < max_parts) {
        const std::size_t end = text.find(sep);
        const std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (part.empty())
            continue;
        taken++;
        if (!fn(part))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

int mgmtd_repeat_day_to_string(uint8_t mask, char *buffer, size_t size)
{
    if (buffer == nullptr)
        return -1;
    std::size_t len = 0;
    bool any = false;
    for (int day = 0; day < kWeekDays; day++) {
        if ((mask & (1u << day)) == 0)
            continue;
        if (size < len + 3) {
            MGMTD_KIT_LOG(3, "No enough space to store the repeat day string!");
            return -1;
        }
        buffer[len++] = static_cast<char>('0' + day);
        buffer[len++] = ',';
        any = true;
    }
    if (any)
        buffer[len - 1] = '\0';
    return 0;
}

int mgmtd_repeat_day_string_to_bin(const char *text, uint8_t *mask)
{
    if (text == nullptr || mask == nullptr)
        return -1;
    std::array<char, 16> copy{};
    mgmtd::copy_text(copy, text, 15);
    uint8_t bits = 0;
    const bool ok = for_each_part(mgmtd::text_of(copy), ',', kWeekDays, [&](std::string_view part) {
        const int day = leading_int(part);
        if (day < 0 || day >= kWeekDays) {
            MGMTD_ERR("the day(%d) out of the range [0-6]!", day);
            return false;
        }
        bits |= static_cast<uint8_t>(1u << day);
        return true;
    });
    if (!ok)
        return -1;
    *mask = bits;
    return 0;
}

int time_of_day_check(const char *text)
{
    if (text == nullptr)
        return -1;
    std::array<char, 24> copy{};
    mgmtd::copy_text(copy, text, 23);
    std::array<int, 3> fields{}; // hours, minutes, seconds
    std::size_t n = 0;
    for_each_part(mgmtd::text_of(copy), ':', 3, [&](std::string_view part) {
        fields[n++] = leading_int(part);
        return true;
    });
    const auto [hours, minutes, seconds] = fields;
    const bool valid = hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 &&
                       seconds >= 0 && seconds < 60;
    return valid ? 0 : -1;
}

void mgmtd_system_featuresupport_add(struct blob_buf *buf, const char *json_text)
{
    if (buf == nullptr)
        return;
    void *table = blobmsg_open_table(buf, "featureSupport");
    if (json_text != nullptr) {
        json_object *obj = json_tokener_parse(json_text);
        if (obj != nullptr && json_object_is_type(obj, json_type_object))
            blobmsg_add_object(buf, obj);
        if (obj != nullptr)
            json_object_put(obj);
    }
    blobmsg_close_table(buf, table);
}

} // extern "C"
