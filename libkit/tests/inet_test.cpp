// Address text conversion, validity rules and interface queries.
#include "libkit.h"
#include "test_support.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

// Pairs a text with the 1 or 0 that a single-text validity check is expected to return.
struct TextCase {
    const char *text;
    int valid;
};

// Pairs an address with a mask and the 1 or 0 that a check taking both is expected to return.
struct PairCase {
    const char *ip;
    const char *mask;
    int valid;
};

// Computes expected values with the standard inet_aton rather than the library, giving s_addr in
// network byte order, the form uf_inet_ipv4_is_same_net is given below. A parse failure is
// recorded as a test failure, but the zeroed address is still returned.
uint32_t net(const char *text) {
    in_addr addr{};
    EXPECT_EQ(inet_aton(text, &addr), 1) << text;
    return addr.s_addr;
}

} // namespace

// Round-trips text through uf_inet_pton and uf_inet_ntop: family 2 takes dotted text and fills 4
// bytes, family 10 takes colon text and fills 16. On failure pton returns -1 and ntop returns
// nullptr.
TEST(AddressText, ConvertsBothFamilies) {
    unsigned char v4[4];
    ASSERT_EQ(uf_inet_pton(2, "192.168.1.20", v4, sizeof v4), 0);
    EXPECT_EQ(std::memcmp(v4, "\xc0\xa8\x01\x14", 4), 0);

    unsigned char v6[16];
    ASSERT_EQ(uf_inet_pton(10, "fd00::1", v6, sizeof v6), 0);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(uf_inet_ntop(10, v6, text, sizeof text), "fd00::1");
    EXPECT_STREQ(uf_inet_ntop(2, v4, text, sizeof text), "192.168.1.20");

    // The output size must be at least the family's address length, and 3 and 15 are each one byte
    // short.
    EXPECT_EQ(uf_inet_pton(2, "192.168.1.20", v4, 3), -1);  // short output
    EXPECT_EQ(uf_inet_pton(10, "fd00::1", v6, 15), -1);
    EXPECT_EQ(uf_inet_pton(2, "fd00::1", v4, sizeof v4), -1); // wrong family
    EXPECT_EQ(uf_inet_pton(7, "1.2.3.4", v6, sizeof v6), -1); // unknown family
    EXPECT_EQ(uf_inet_pton(2, nullptr, v4, sizeof v4), -1);
    EXPECT_EQ(uf_inet_ntop(2, nullptr, text, sizeof text), nullptr);
    EXPECT_EQ(uf_inet_ntop(2, v4, text, 4), nullptr); // too small for the text
}

TEST(AddressText, ValidByFamily) {
    struct Case {
        int family;
        const char *text;
        int valid;
    };
    // Text of the other family is refused, and the v4-mapped form counts as valid under family 10.
    // Family 3, empty text and three-part dotted text all give 0.
    const Case cases[] = {
        {2, "10.0.0.1", 1},   {2, "256.0.0.1", 0}, {2, "10.0.0", 0},
        {2, "fe80::1", 0},    {10, "fe80::1", 1},  {10, "10.0.0.1", 0},
        {10, "::ffff:10.0.0.1", 1}, {3, "10.0.0.1", 0}, {2, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uf_inet_is_valid_ipaddr(c.family, c.text), c.valid);
    }
    EXPECT_EQ(uf_inet_is_valid_ipaddr(2, nullptr), 0);
}

TEST(AddressRules, StrictHostAddress) {
    const TextCase cases[] = {
        {"192.168.0.1", 1},   {"192.168.0.0", 1}, // .0 is accepted
        {"169.1.1.1", 1},     {"223.255.255.254", 1}, {"1.0.0.1", 1},
        {"192.168.0.255", 0}, {"0.1.2.3", 0},     {"127.0.0.1", 0},
        {"169.254.1.1", 0},   {"224.0.0.1", 0},   {"255.255.255.255", 0},
        {"192.168.0", 0},     {"192.168.0.1x", 0}, {"", 0},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uf_inet_ipv4_is_valid_ipaddr_strict(c.text), c.valid);
    }
    EXPECT_EQ(uf_inet_ipv4_is_valid_ipaddr_strict(nullptr), 0);
}

TEST(AddressRules, Netmask) {
    const TextCase cases[] = {
        {"255.255.255.255", 1}, {"255.255.255.252", 1}, {"255.255.255.0", 1},
        {"255.255.128.0", 1},   {"192.0.0.0", 1},       {"255.0.255.0", 0},
        {"255.255.255.253", 0}, {"0.255.255.255", 0},   {"not a mask", 0},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Valid masks and masks refused for their shape must write nothing to standard error. Only
        // the two short prefixes checked after the loop are reported.
        testing::internal::CaptureStderr();
        EXPECT_EQ(uf_inet_ipv4_is_valid_netmask(c.text), c.valid);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Prefix lengths 0 and 1 are refused with a message.
    for (const char *text : {"0.0.0.0", "128.0.0.0"}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(uf_inet_ipv4_is_valid_netmask(text), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string{"Invalid netmask: "} +
                                                              text),
                  std::string::npos);
    }
}

TEST(AddressRules, NetworkNumber) {
    const PairCase cases[] = {
        {"10.0.0.1", "255.0.0.0", 1},
        {"192.168.1.77", "255.255.255.0", 1},
        {"0.0.0.5", "255.255.255.0", 0},       // network number all zeros
        {"255.255.255.1", "255.255.255.0", 0}, // all ones
        {"255.255.255.255", "255.255.255.255", 0},
        {"192.168.1.1", "255.255.255.255", 1},
        {"10.1.2.3", "0.0.0.0", 0}, // no network bits at all
        {"bad", "255.255.255.0", 0},
        {"10.0.0.1", "bad", 0},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(std::string{c.ip} + "/" + c.mask);
        EXPECT_EQ(uf_inet_ipv4_is_valid_netid(c.ip, c.mask), c.valid);
    }
}

TEST(AddressRules, HostNumber) {
    const PairCase cases[] = {
        {"192.168.1.1", "255.255.255.0", 1},
        {"192.168.1.254", "255.255.255.0", 1},
        {"192.168.1.0", "255.255.255.0", 0},   // network address
        {"192.168.1.255", "255.255.255.0", 0}, // broadcast
        {"192.168.1.0", "255.255.255.255", 1}, // a single host: anything goes
        {"10.0.0.1", "255.255.255.254", 0},    // /31: both addresses taken
        {"10.255.255.255", "255.0.0.0", 0},
        {"10.0.255.255", "255.0.0.0", 1},
        {"bad", "255.255.255.0", 0},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(std::string{c.ip} + "/" + c.mask);
        EXPECT_EQ(uf_inet_ipv4_is_valid_hostid(c.ip, c.mask), c.valid);
    }
}

TEST(AddressRules, SubnetAndSameNet) {
    uint32_t subnet = 0;
    ASSERT_EQ(uf_inet_ipv4_calc_subnet("192.168.1.77", "255.255.255.0", &subnet), 0);
    EXPECT_EQ(subnet, net("192.168.1.0"));
    EXPECT_EQ(uf_inet_ipv4_calc_subnet("192.168.1.x", "255.255.255.0", &subnet), -1);
    EXPECT_EQ(uf_inet_ipv4_calc_subnet("192.168.1.1", nullptr, &subnet), -1);

    struct Case {
        const char *a1, *m1, *a2, *m2;
        int same;
    };
    const Case cases[] = {
        {"192.168.1.1", "255.255.255.0", "192.168.1.200", "255.255.255.0", 1},
        {"192.168.1.1", "255.255.255.0", "192.168.2.1", "255.255.255.0", 0},
        // The shorter mask decides, whichever side it is on.
        {"192.168.1.1", "255.255.0.0", "192.168.2.1", "255.255.255.0", 1},
        {"192.168.1.1", "255.255.255.0", "192.168.2.1", "255.255.0.0", 1},
        {"10.0.0.1", "255.255.240.0", "10.0.15.1", "255.255.255.0", 1},
        {"10.0.0.1", "255.255.240.0", "10.0.16.1", "255.255.255.0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string{c.a1} + " vs " + c.a2);
        // Addresses and masks are passed as network-order words from net, not as text.
        EXPECT_EQ(uf_inet_ipv4_is_same_net(net(c.a1), net(c.m1), net(c.a2), net(c.m2)), c.same);
    }
}

TEST(Interfaces, LoopbackAddressAndState) {
    unsigned char addr[4];
    // Relies on the host having an interface named "lo" that is up and carries the address and
    // mask held in the byte strings below.
    ASSERT_EQ(uf_inet_ipv4_getaddr("lo", UF_INET_ADDR_IPV4, addr), 0);
    EXPECT_EQ(std::memcmp(addr, "\x7f\x00\x00\x01", 4), 0);
    ASSERT_EQ(uf_inet_ipv4_getaddr("lo", UF_INET_ADDR_NETMASK, addr), 0);
    EXPECT_EQ(std::memcmp(addr, "\xff\x00\x00\x00", 4), 0);
    unsigned char hw[16];
    // The hardware query fills a larger buffer, and only its return value is checked. Selector 3
    // is not one of the accepted kinds and gives -1.
    EXPECT_EQ(uf_inet_ipv4_getaddr("lo", UF_INET_ADDR_HW, hw), 0);
    EXPECT_EQ(uf_inet_ipv4_getaddr("lo", 3, addr), -1);
    EXPECT_EQ(uf_inet_is_interface_up("lo"), 1);

    // An unknown name, an empty name and a name longer than interface names may be are all treated
    // as absent: the address query gives -1 and the up-state gives 0.
    for (const char *name : {"kitnosuchif0", "", "lo-and-a-much-longer-name"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(uf_inet_ipv4_getaddr(name, UF_INET_ADDR_IPV4, addr), -1);
        EXPECT_EQ(uf_inet_is_interface_up(name), 0);
    }
    EXPECT_EQ(uf_inet_is_interface_up(nullptr), 0);
}

TEST(Interfaces, NoDefaultRouteGivesZeroAddress) {
    char gateway[16] = "unchanged";
    EXPECT_EQ(uf_inet_ipv4_get_gateway("lo", gateway, sizeof gateway), -1);
    EXPECT_STREQ(gateway, "0.0.0.0");
}
