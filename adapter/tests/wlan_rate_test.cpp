// Rate texts of the driver's rate ids, against the 802.11 rate tables.
#include "wlan_test_support.h"

#include <cstring>

using namespace wlan_test;

TEST(WlanRate, RateIdsAsText)
{
    struct Case {
        int width, gi, id;
        const char *text; // nullptr: refused
    };
    const Case cases[] = {
        // 802.11ax (ids 384 + 16 x (streams - 1) + MCS), 0.8 us guard interval.
        {0, 0, 384, "8"},       // 20 MHz, 1 stream, MCS 0: 8.6
        {0, 0, 384 + 11, "143"},  // 20 MHz, 1 stream, MCS 11: 143.4
        {1, 0, 384 + 16 + 7, "344"}, // 40 MHz, 2 streams, MCS 7: 344.1
        {2, 0, 384 + 16 + 11, "1201"}, // 80 MHz, 2 streams, MCS 11
        {2, 0, 384 + 48 + 11, "2402"}, // 80 MHz, 4 streams, MCS 11 (id 443, the last)
        {5, 0, 384 + 16 + 11, "1201"}, // wider than 80 MHz reads as 80
        {2, 0, 384 + 12, nullptr},     // no MCS 12
        {2, 0, 444, nullptr},
        // 802.11ac (ids 256 + 16 x (streams - 1) + MCS), 0.8 us guard interval.
        {0, 0, 256, "6"},         // 20 MHz, 1 stream, MCS 0: 6.5
        {0, 0, 256 + 8, "78"},    // 20 MHz, 1 stream, MCS 8
        {1, 0, 256 + 9, "180"},   // 40 MHz, 1 stream, MCS 9
        {2, 0, 256 + 9, "390"},   // 80 MHz, 1 stream, MCS 9
        {2, 0, 256 + 16 + 9, "780"},
        {2, 0, 256 + 48 + 9, "1560"}, // id 313, the last
        {2, 0, 256 + 10, nullptr},    // no MCS 10
        {2, 0, 314, nullptr},
        // 802.11n (ids 128 + MCS 0..31), long or short guard interval.
        {0, 0, 128, "6.5"},
        {0, 1, 128 + 7, "72.2"},
        {1, 0, 128 + 7, "135"},
        {1, 1, 128 + 7, "150"},
        {1, 1, 128 + 15, "300"},
        {2, 1, 128 + 31, "600"}, // 40 MHz at most
        {0, 0, 128 + 31, "260"},
        {0, 2, 128, nullptr},    // no such guard interval
        // Legacy ids 0..11.
        {0, 0, 0, "1"},  {0, 0, 2, "5.5"}, {0, 0, 3, "11"}, {0, 0, 4, "6"}, {0, 0, 11, "54"},
        {0, 0, 12, nullptr}, {0, 0, 127, nullptr}, {0, 0, 160, nullptr}, {0, 0, -1, nullptr},
        {-1, 0, 384, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " gi " << c.gi << " id " << c.id);
        char buf[10];
        std::memset(buf, '#', sizeof buf);
        const int rc = plat_wlan_get_rate_by_id_ax(c.width, c.gi, c.id, buf);
        if (c.text == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(buf, "");
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(buf, c.text);
        }
    }
    EXPECT_EQ(plat_wlan_get_rate_by_id_ax(0, 0, 384, nullptr), -1);
}
