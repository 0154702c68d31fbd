// Rate texts of the driver's rate ids: the 802.11 data rates by PHY, channel width, spatial
// streams, modulation and coding (MCS) and guard interval, computed from the standard's
// parameters (data subcarriers, bits per subcarrier, coding rate, symbol time).
#include "wlan_internal.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

struct Mcs {
    int bits; // coded bits per subcarrier
    int num;  // coding rate num/den
    int den;
};
// MCS 0..11 of one spatial stream (802.11n uses 0..7, 802.11ac 0..9, 802.11ax 0..11).
constexpr std::array<Mcs, 12> kMcs = {{{1, 1, 2}, {2, 1, 2}, {2, 3, 4}, {4, 1, 2}, {4, 3, 4},
                                        {6, 2, 3}, {6, 3, 4}, {6, 5, 6}, {8, 3, 4}, {8, 5, 6},
                                        {10, 3, 4}, {10, 5, 6}}};

// Rate in units of 1/scale Mb/s, rounded: subcarriers x bits x rate x streams / symbol time
// (symbol time in tenths of a microsecond).
constexpr std::uint32_t rate(int subcarriers, int streams, const Mcs &mcs, int symbol_tenths,
                             std::uint32_t scale)
{
    const std::uint64_t num = std::uint64_t{10} * scale * static_cast<std::uint64_t>(subcarriers) *
                              static_cast<std::uint64_t>(mcs.bits * mcs.num * streams);
    const std::uint64_t den = static_cast<std::uint64_t>(mcs.den * symbol_tenths);
    return static_cast<std::uint32_t>((2 * num + den) / (2 * den));
}

constexpr int kWidths = 3;   // 20, 40, 80 MHz
constexpr int kStreams = 4;
constexpr int kPerStream = 16; // rate ids per spatial stream

// Twice the rate in Mb/s, [width][streams - 1][MCS], 0.8 us guard interval.
using RateTable = std::array<std::array<std::array<std::uint16_t, kPerStream>, kStreams>, kWidths>;

constexpr RateTable table(const std::array<int, kWidths> &subcarriers, int mcs_count,
                          int symbol_tenths)
{
    RateTable t{};
    for (int w = 0; w < kWidths; ++w)
        for (int s = 0; s < kStreams; ++s)
            for (int m = 0; m < mcs_count; ++m)
                t[w][s][m] = static_cast<std::uint16_t>(
                    rate(subcarriers[w], s + 1, kMcs[m], symbol_tenths, 2));
    return t;
}

// 802.11ax: 234/468/980 data subcarriers, 12.8 us + 0.8 us symbols.
constexpr RateTable kHeRates = table({234, 468, 980}, 12, 136);
// 802.11ac: 52/108/234 data subcarriers, 3.2 us + 0.8 us symbols.
constexpr RateTable kVhtRates = table({52, 108, 234}, 10, 40);

static_assert(kHeRates[2][1][11] == 2402, "802.11ax 80 MHz, 2 streams, MCS 11: 1201 Mb/s");
static_assert(kHeRates[0][0][0] == 17, "802.11ax 20 MHz, 1 stream, MCS 0: 8.6 Mb/s");
static_assert(kVhtRates[2][0][9] == 780, "802.11ac 80 MHz, 1 stream, MCS 9: 390 Mb/s");
static_assert(kVhtRates[0][0][0] == 13, "802.11ac 20 MHz, 1 stream, MCS 0: 6.5 Mb/s");

constexpr int kHeBase = 384, kHeLast = 443;
constexpr int kVhtBase = 256, kVhtLast = 313;
constexpr int kHtBase = 128, kHtLast = 159;

// 802.11n rate in tenths of Mb/s, [width][guard interval][MCS 0..31]: 52/108 data subcarriers,
// 3.2 us symbols with a 0.8 us (long) or 0.4 us (short) guard interval.
constexpr auto kHtRates = [] {
    std::array<std::array<std::array<std::uint16_t, 32>, 2>, 2> t{};
    constexpr int subcarriers[2] = {52, 108};
    constexpr int symbol[2] = {40, 36};
    for (int w = 0; w < 2; ++w)
        for (int g = 0; g < 2; ++g)
            for (int m = 0; m < 32; ++m)
                t[w][g][m] = static_cast<std::uint16_t>(
                    rate(subcarriers[w], m / 8 + 1, kMcs[m % 8], symbol[g], 10));
    return t;
}();
static_assert(kHtRates[0][0][0] == 65 && kHtRates[0][1][7] == 722 && kHtRates[1][1][31] == 6000);

constexpr const char *kLegacyRates[] = {"1",  "2",  "5.5", "11", "6",  "9",
                                        "12", "18", "24",  "36", "48", "54"};

} // namespace

extern "C" int plat_wlan_get_rate_by_id_ax(int width, int gi, int rate_id, char *buf)
{
    constexpr std::size_t kSize = 10;
    if (buf == nullptr)
        return -1;
    buf[0] = '\0';
    if (width < 0)
        return -1;
    if ((rate_id >= kHeBase && rate_id <= kHeLast) || (rate_id >= kVhtBase && rate_id <= kVhtLast)) {
        const bool he = rate_id >= kHeBase;
        const int index = rate_id - (he ? kHeBase : kVhtBase);
        const int mcs = index % kPerStream;
        if (mcs >= (he ? 12 : 10))
            return -1;
        const RateTable &t = he ? kHeRates : kVhtRates;
        const int w = width < 2 ? width : 2;
        std::snprintf(buf, kSize, "%d", t[w][index / kPerStream][mcs] / 2);
        return 0;
    }
    if (rate_id >= kHtBase && rate_id <= kHtLast) {
        if (gi < 0 || gi > 1)
            return -1;
        const unsigned tenths = kHtRates[width < 1 ? width : 1][gi][rate_id - kHtBase];
        if (tenths % 10 == 0)
            std::snprintf(buf, kSize, "%u", tenths / 10);
        else
            std::snprintf(buf, kSize, "%u.%u", tenths / 10, tenths % 10);
        return 0;
    }
    if (rate_id >= 0 && rate_id < static_cast<int>(std::size(kLegacyRates))) {
        std::snprintf(buf, kSize, "%s", kLegacyRates[rate_id]);
        return 0;
    }
    return -1;
}
