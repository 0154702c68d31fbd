// LED control and the object `taskd.led`.
#include "led/led.h"

#include "core/file.h"
#include "core/log.h"
#include "core/reply.h"
#include "core/text.h"

#include <libkit.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// One policy for the family: "blink" takes all three members; turnon, turnoff, fastblink and
// slowblink publish and parse only the first two, so a "times" sent to them is ignored.
enum { LED_GPIO, LED_COLOR, LED_TIMES, __LED_MAX };

// The member order must match the enum. A method whose n_policy is a prefix of this table
// publishes only the members in that prefix.
constexpr blobmsg_policy led_policy[__LED_MAX] = {
    {"gpio", BLOBMSG_TYPE_INT32},
    {"color", BLOBMSG_TYPE_STRING},
    {"times", BLOBMSG_TYPE_INT32},
};
// This equals the index of "times", so a prefix of this length covers "gpio" and "color" only.
constexpr int onoff_policy_len = LED_TIMES;

} // namespace

namespace taskd::led
{
namespace
{

constexpr const char *led_ctrl_file = "/proc/led_ctrl";

struct Colour {
    std::string_view name;
    int gpio;
};

// Searched in this order.
constexpr Colour colours[] = {
    {"green", kGreenGpio},
    {"red", kRedGpio},
};

// What one method does: the action and, for the blink family, where the count comes from.
struct MethodRule {
    Method method;
    Op action;
    // When true, a "times" member is parsed and replaces default_times. Otherwise the default is
    // used.
    bool takes_times; // "times" when given, else default_times
    // This count is range-checked only when the action is kOpBlink.
    int default_times;
};

// Each Method value has exactly one entry. fastblink and slowblink differ from blink only in their
// fixed counts, 4 and 2.
constexpr MethodRule method_rules[] = {
    {Method::turnon, kOpOn, false, 1},       {Method::turnoff, kOpOff, false, 1},
    {Method::blink, kOpBlink, true, 1},      {Method::fastblink, kOpBlink, false, 4},
    {Method::slowblink, kOpBlink, false, 2},
};

const MethodRule &rule_of(Method method) noexcept
{
    for (const MethodRule &r : method_rules)
        if (r.method == method) return r;
    // This is reached only for a value missing from method_rules. It falls back to turnon's rule.
    return method_rules[0];
}

// LED on, off or blinking on one GPIO; 0 when the command was written.
int act_on_gpio(int gpio, Op action, int times) noexcept
{
    switch (action) {
    case kOpOn:
        // On and off pass a count of 1, because gpio_led_ctrl refuses any count outside 1..5 even
        // for ops that do not use it.
        return gpio_led_ctrl(gpio, kOpOn, 1);
    case kOpOff:
        return gpio_led_ctrl(gpio, kOpOff, 1);
    default:
        return gpio_led_ctrl(gpio, kOpBlink, times);
    }
}

} // namespace

int plat_get_led_gpio_by_color(std::string_view color, int &gpio) noexcept
{
    for (const Colour &c : colours) {
        if (c.name == color) {
            gpio = c.gpio;
            return 0;
        }
    }
    return 1;
}

int gpio_led_ctrl(int gpio, int op, int times) noexcept
{
    // Refusal happens before anything is logged or opened, so a bad op or count leaves the control
    // file untouched.
    if (op < kOpOff || op > kOpLast || times < kMinTimes || times > kMaxTimes) return -1;
    TASKD_DEBUG("LED GPIO[%d] set op=%d", gpio, op);
    if (op == kOpBlink) TASKD_INFO("LED GPIO[%d] blink with times: %d", gpio, times);

    char line[48];
    // Blinking green 3 times writes "41 2 3\n", which is 7 bytes.
    const int len = std::snprintf(line, sizeof line, "%d %d %d\n", gpio, op, times);
    // The file is opened again for each command, and each call writes exactly one command line.
    UniqueFd fd(plat_driver_open(led_ctrl_file, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.valid()) {
        TASKD_ERR("Can not open %s: %s", led_ctrl_file, std::strerror(errno));
        return -1;
    }
    ssize_t n;
    // Interrupted writes are retried. A short write leaves written false and fails the call.
    do {
        n = ::write(fd.get(), line, static_cast<std::size_t>(len));
    } while (n < 0 && errno == EINTR);
    const bool written = n == len;
    // A failed close also fails the call, even when every byte was written.
    if (!fd.close() || !written) {
        TASKD_ERR("Can not write %s", led_ctrl_file);
        return -1;
    }
    return 0;
}

int led_request(Method method, blob_attr *msg) noexcept
{
    const MethodRule &rule = rule_of(method);
    blob_attr *tb[__LED_MAX] = {};
    // Only blink parses all three members. The others parse the two-member prefix, so a "times"
    // they receive is never looked at.
    if (!parse_request(led_policy, rule.takes_times ? __LED_MAX : onoff_policy_len, tb, msg))
        return kReplyParseFail;

    int times = rule.default_times;
    if (rule.action == kOpBlink) {
        if (rule.takes_times && tb[LED_TIMES] != nullptr)
            times = static_cast<int>(blobmsg_get_u32(tb[LED_TIMES]));
        if (times < kMinTimes || times > kMaxTimes) {
            TASKD_ERR("Invalid times: %d range: [1-5]", times);
            return kReplyInvalidParam;
        }
    }

    int gpio = 0;
    // "gpio" wins when both members are given. Its number is passed on without a check here.
    if (tb[LED_GPIO] != nullptr) {
        gpio = static_cast<int>(blobmsg_get_u32(tb[LED_GPIO]));
    } else if (tb[LED_COLOR] != nullptr) {
        char color[32];
        copy_text(color, blobmsg_get_string(tb[LED_COLOR]));
        // An unknown colour answers kReplyFail, not kReplyInvalidParam.
        if (plat_get_led_gpio_by_color(text_of(color), gpio) != 0) return kReplyFail;
    } else {
        TASKD_ERR("require the (%s) or (%s) paramter!", "gpio", "color");
        return kReplyInvalidParam;
    }
    return act_on_gpio(gpio, rule.action, times) == 0 ? kReplyOk : kReplyFail;
}

} // namespace taskd::led

namespace
{

using taskd::method_handler;
using taskd::led::led_request;
using taskd::led::Method;

// These wrappers fix the Method for each name, so that method_handler can take each one as a
// template argument.
int taskd_led_turnon_op_parse(blob_attr *msg)
{
    return led_request(Method::turnon, msg);
}
int taskd_led_turnoff_op_parse(blob_attr *msg)
{
    return led_request(Method::turnoff, msg);
}
int taskd_led_blink_op_parse(blob_attr *msg)
{
    return led_request(Method::blink, msg);
}
int taskd_led_fastblink_op_parse(blob_attr *msg)
{
    return led_request(Method::fastblink, msg);
}
int taskd_led_slowblink_op_parse(blob_attr *msg)
{
    return led_request(Method::slowblink, msg);
}

// Every method shares led_policy. n_policy decides how many of its members are published.
constexpr ubus_method led_method(const char *name, ubus_handler_t handler, int n_policy)
{
    ubus_method m{};
    m.name = name;
    m.handler = handler;
    m.policy = led_policy;
    m.n_policy = n_policy;
    return m;
}

// Each n_policy here must agree with takes_times in method_rules, or the published members and the
// parsed ones differ. blink is the only entry with all three.
const ubus_method led_methods[] = {
    led_method("turnon", method_handler<taskd_led_turnon_op_parse>, onoff_policy_len),
    led_method("turnoff", method_handler<taskd_led_turnoff_op_parse>, onoff_policy_len),
    led_method("blink", method_handler<taskd_led_blink_op_parse>, __LED_MAX),
    led_method("fastblink", method_handler<taskd_led_fastblink_op_parse>, onoff_policy_len),
    led_method("slowblink", method_handler<taskd_led_slowblink_op_parse>, onoff_policy_len),
};

ubus_object_type led_object_type = UBUS_OBJECT_TYPE("taskd.led", led_methods);

} // namespace

ubus_object taskd_led_object = taskd::make_object("taskd.led", &led_object_type, led_methods);

#ifdef API_DOC
#include "core/bus.h"

// What each method does and which codes it answers (docs/api.md).
namespace
{

#define TASKD_LED_API_ARGS                                                                         \
    "One of `gpio` and `color` is required; `gpio` wins when both are given. Colours: "           \
    "\"green\" (GPIO 41), \"red\" (GPIO 36); another colour answers 99999."

constexpr api_doc::Method led_api[] = {
    {.name = "turnon",
     .does = "Turns an LED on.",
     .args = TASKD_LED_API_ARGS,
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam, taskd::kReplyFail}},
    {.name = "turnoff",
     .does = "Turns an LED off.",
     .args = TASKD_LED_API_ARGS,
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam, taskd::kReplyFail}},
    {.name = "blink",
     .does = "Blinks an LED `times` times (1 to 5, default 1).",
     .args = TASKD_LED_API_ARGS,
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam, taskd::kReplyFail}},
    {.name = "fastblink",
     .does = "Blinks an LED with the count 4.",
     .args = TASKD_LED_API_ARGS,
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam, taskd::kReplyFail}},
    {.name = "slowblink",
     .does = "Blinks an LED with the count 2.",
     .args = TASKD_LED_API_ARGS,
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam, taskd::kReplyFail}},
};

#undef TASKD_LED_API_ARGS

} // namespace

const api_doc::Object taskd_led_api{
    &taskd_led_object,
    "The status LEDs, through the kernel's LED control file; the LED switch of the settings is "
    "left alone.",
    led_api};
#endif
