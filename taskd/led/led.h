// LED control: the colour table, the LED control file of the kernel's LED driver, and the
// requests of the `taskd.led` methods.
#pragma once

#include <libubus.h>

#include <string_view>

namespace taskd::led
{

inline constexpr int kGreenGpio = 41;
inline constexpr int kRedGpio = 36;

// Operations the driver understands (3 is accepted, no method uses it).
enum Op : int { kOpOff = 0, kOpOn = 1, kOpBlink = 2, kOpLast = 3 };

inline constexpr int kMinTimes = 1;
inline constexpr int kMaxTimes = 5;

// 0 and the colour's GPIO, or 1 when the colour is not in the table (exact, case-sensitive).
int plat_get_led_gpio_by_color(std::string_view color, int &gpio) noexcept;

// Writes one command "GPIO OP TIMES" to /proc/led_ctrl. An op outside 0..3 or a count outside
// 1..5 writes nothing. 0 when written; -1 when refused or the file cannot be written.
int gpio_led_ctrl(int gpio, int op, int times) noexcept;

// The methods of `taskd.led`.
enum class Method { turnon, turnoff, blink, fastblink, slowblink };

// Parses one request of the method, acts on the LED and returns the reply code.
int led_request(Method method, blob_attr *msg) noexcept;

} // namespace taskd::led
