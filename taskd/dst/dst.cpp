// The daylight-saving rule and the object `taskd.dst`.
#include "dst/dst.h"

#include "core/log.h"
#include "core/reply.h"
#include "core/store.h"
#include "core/text.h"

#include <libkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace taskd::dst
{
namespace
{

constexpr const char *tz_file = "/etc/TZ";
constexpr const char *date_format = "%Y-%m-%dT%H:%M:%S";
// A stored shift of 0 is replaced by this many minutes.
constexpr int kDefaultShift = 60;

// Leading decimal digits of text as a number (0 when there are none), capped so that the
// minutes cannot overflow.
int leading_number(std::string_view text) noexcept
{
    int value = 0;
    for (char c : text) {
        // The check runs before each digit, so the value stops at most at seven digits (1000009 at
        // worst). 60 times that still fits an int.
        if (c < '0' || c > '9' || value > 100000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Writes one line to the TZ file through the shell. True when the shell reports success.
bool write_rule(const char *tz_path, std::string_view rule)
{
    const int status = ufc_do_system("echo %s > %s", sh_word(rule).c_str(), tz_path);
    // The result is read as a wait status. The write counts only when the shell ran, exited
    // normally and exited with 0. A -1 or a signal counts as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int plat_load_dst_conf(DstConf &conf) noexcept
{
    int enabled = 0, shift = 0;
    char offset[APMIB_SIZEOF_MIB_NTP_TIMEZONE] = {};
    char start[APMIB_SIZEOF_MIB_DST_START_TIME] = {};
    char end[APMIB_SIZEOF_MIB_DST_END_TIME] = {};
    // All five reads come before any write to conf. The first failing read returns 1 and leaves
    // conf exactly as the caller passed it.
    if (!store::get_int(TASKD_MIB(DST_ENABLED), enabled) ||
        !store::get_int(TASKD_MIB(DST_OFFSET), shift) || !apmib_get(MIB_DST_START_TIME, start) ||
        !apmib_get(MIB_DST_END_TIME, end) || !apmib_get(MIB_NTP_TIMEZONE, offset))
        return 1;
    conf.enabled = enabled != 0;
    conf.shift = shift == 0 ? kDefaultShift : shift;
    // The zone becomes "GMT" followed by the stored offset text, so a stored "+8" gives "GMT+8".
    // The offset is copied into the space after the prefix.
    const std::size_t prefix = copy_text(conf.zone, "GMT");
    copy_text(std::span<char>(conf.zone).subspan(prefix), field_text(offset));
    copy_text(conf.start, field_text(start));
    copy_text(conf.end, field_text(end));
    return 0;
}

std::optional<struct tm> parse_dst_time(const char *text) noexcept
{
    struct tm tm {
    };
    // A text that does not match the format, e.g. a space instead of 'T', gives an empty result.
    if (::strptime(text, date_format, &tm) == nullptr) return std::nullopt;
    // The weekday of the entered date itself: computed in UTC, so that the local rule in force
    // (whose DST may begin at exactly this time) cannot move the hour.
    const time_t t = ::timegm(&tm);
    struct tm out {
    };
    if (::gmtime_r(&t, &out) == nullptr) return std::nullopt;
    return out;
}

std::optional<std::string> compose_dst_rule(std::string_view zone, const struct tm &start,
                                            const struct tm &end, int shift)
{
    // The first sign or digit starts the offset. In "GMT+8" that is index 3. A zone such as "GMT"
    // alone has none and gives no rule.
    const std::size_t at = zone.find_first_of("+-0123456789");
    if (at == std::string_view::npos) return std::nullopt;

    char sign = zone[at];
    int standard = 0;
    // A zone whose first sign-or-digit is '0' keeps a standard offset of 0 and reads no further
    // digits.
    if (sign != '0') {
        std::string_view number = zone.substr(at);
        if (sign == '+' || sign == '-')
            number.remove_prefix(1);
        else
            sign = '+'; // an offset without sign lies west, as a '+'
        // The offset is hours times 60 plus the minutes after a colon, so "5:30" gives 330.
        standard = 60 * leading_number(number);
        const std::size_t colon = number.find(':');
        if (colon != std::string_view::npos) standard += leading_number(number.substr(colon + 1));
    }

    int daylight;
    // A '-' zone gets the shift added and a '+' zone gets it subtracted. With shift 60, "GMT+8"
    // (480) gives 420, written "+7:0", and "GMT-5:30" (330) gives 390, written "-6:30".
    if (sign == '-') {
        daylight = standard + shift;
    } else {
        daylight = standard - shift;
        // Going below zero flips the sign. "GMT+0:30" with shift 60 gives -30, written "-0:30",
        // and a "GMT0" zone ends as "-1:0".
        if (daylight < 0) {
            daylight = -daylight;
            sign = '-';
        }
    }

    const struct tm *dates[2] = {&start, &end};
    int month[2], week[2];
    for (int i = 0; i < 2; i++) {
        month[i] = dates[i]->tm_mon + 1;
        // The week is counted within the month. Days 1 to 7 are week 1 and days 8 to 14 are week
        // 2, so day 10 of month 3 gives "M3.2.<weekday>". Days 29 to 31 give week 5, which a POSIX
        // rule reads as the last such weekday.
        week[i] = (dates[i]->tm_mday - 1) / 7 + 1;
    }
    TASKD_INFO("dst start is the %u'th week of the month(%d)", unsigned(week[0]), month[0]);
    TASKD_INFO("dst end is the %u'th week of the month(%d)", unsigned(week[1]), month[1]);

    // The sign text is empty only for a '0' zone whose daylight offset did not go negative, i.e. a
    // shift of 0 or less.
    char sign_text[2] = {sign == '0' ? '\0' : sign, '\0'};
    char rule[160];
    // The zone is printed by its length because the view need not end in a NUL.
    std::snprintf(rule, sizeof rule,
                  "%.*sDST%s%d:%d,M%d.%d.%d/%02d:%02d:%02d,M%d.%d.%d/%02d:%02d:%02d",
                  int(zone.size()), zone.data(), sign_text, daylight / 60, daylight % 60, month[0],
                  week[0], start.tm_wday, start.tm_hour, start.tm_min, start.tm_sec, month[1],
                  week[1], end.tm_wday, end.tm_hour, end.tm_min, end.tm_sec);
    return std::string{rule};
}

int apply_dst_settings(const char *tz_path)
{
    DstConf conf;
    if (plat_load_dst_conf(conf) != 0) {
        TASKD_WARN("dst conf load fail!");
        return 1;
    }
    // With DST off, the zone alone (e.g. "GMT+8") is written, and neither the dates nor the shift
    // are read.
    if (!conf.enabled) return write_rule(tz_path, text_of(conf.zone)) ? 0 : 1;

    const std::optional<struct tm> start = parse_dst_time(conf.start);
    const std::optional<struct tm> end = parse_dst_time(conf.end);
    // Either date failing to parse stops the write, so the file keeps its previous rule.
    if (!start || !end) return 1;
    const std::optional<std::string> rule =
        compose_dst_rule(text_of(conf.zone), *start, *end, conf.shift);
    if (!rule) return 1;
    return write_rule(tz_path, *rule) ? 0 : 1;
}

int taskd_dst_init()
{
    return apply_dst_settings(tz_file);
}

} // namespace taskd::dst

namespace
{

// "reload" takes no parameters, so there is nothing to parse.
int taskd_dst_reload_parse(blob_attr *)
{
    // The handler takes no parameters. The 0/1 result of the init maps to kReplyOk/kReplyFail, and
    // every failure cause shares kReplyFail.
    return taskd::dst::taskd_dst_init() == 0 ? taskd::kReplyOk : taskd::kReplyFail;
}

const ubus_method dst_methods[] = {
    UBUS_METHOD_NOARG("reload", taskd::method_handler<taskd_dst_reload_parse>),
};

ubus_object_type dst_object_type = UBUS_OBJECT_TYPE("taskd.dst", dst_methods);

} // namespace

ubus_object taskd_dst_object = taskd::make_object("taskd.dst", &dst_object_type, dst_methods);

#ifdef API_DOC
#include "core/bus.h"

// What the method does and which codes it answers (docs/api.md).
namespace
{

constexpr api_doc::Method dst_api[] = {
    {.name = "reload",
     .does = "Rewrites /etc/TZ from the stored time zone and daylight-saving settings.",
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyFail}},
};

} // namespace

const api_doc::Object taskd_dst_api{
    &taskd_dst_object,
    "The daylight-saving time-zone rule; mgmtd calls it after changing the time settings.",
    dst_api};
#endif
