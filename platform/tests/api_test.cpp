// Values of every type, interface selection, defaults, commit and re-init, fault injection.
#include "store_fixture.h"

#include "value_text.h"

// extern "C" makes the declaration match the unmangled symbol that the C-compiled file defines.
extern "C" int c_api_round_trip(void);

namespace apmib_test {
namespace {

TEST_F(StoreTest, UsableFromC) { EXPECT_EQ(c_api_round_trip(), 1); }

// The ids and sizes apmib.h offers come from the same rows as the library's registry.
TEST(Registry, GeneratedIdsMatchTheRegistry)
{
    // Looking an entry up by name and by id must give the same registry object, and its size must
    // equal the APMIB_SIZEOF constant the header offers.
    auto check = [](const char *name, int id, int size) {
        const apmib::Entry *e = apmib::find_entry(std::string_view(name));
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e, apmib::find_entry(id)) << name;
        EXPECT_EQ(e->size, size) << name;
    };
// Each row of apmib_entries.def expands into one check. Tables also require the row id to be the
// table id plus one, aliases only need to resolve by name, and interface default rows expand to
// nothing. The #undefs stop the macros from affecting later code.
#define APMIB_ENTRY(name, id, type, size, scope, factory)                                          \
    check("MIB_" #name, MIB_##name, APMIB_SIZEOF_MIB_##name);
#define APMIB_TABLE(name, id, row_name, row_size, capacity, scope)                                 \
    check("MIB_" #name, MIB_##name, APMIB_SIZEOF_MIB_##row_name);                                  \
    EXPECT_EQ(MIB_##row_name, MIB_##name + 1);
#define APMIB_ALIAS(name, id) EXPECT_NE(apmib::find_entry("MIB_" #name), nullptr);
#define APMIB_IF_DEFAULT(name, radio, vwlan, factory)
#include "apmib_entries.def"
#undef APMIB_ENTRY
#undef APMIB_TABLE
#undef APMIB_ALIAS
#undef APMIB_IF_DEFAULT
}

TEST(Registry, EveryFactoryValueIsValid)
{
    // Tables are skipped. Every other entry's factory text must parse into an entry-sized buffer
    // for each cell from 0 to cells()-1.
    for (const apmib::Entry &e : apmib::entries()) {
        if (e.is_table()) continue;
        for (int i = 0; i < e.cells(); ++i) {
            Bytes value(e.size);
            EXPECT_TRUE(apmib::parse_value(e, apmib::factory_text(e, i), value))
                << e.name << " on interface " << i;
        }
    }
}

TEST_F(StoreTest, FactoryDefaultsMakeAWorkingRouter)
{
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "192.168.1.1");
    EXPECT_EQ(get_ip(MIB_LAN_SUBNET_MASK), "255.255.255.0");
    EXPECT_EQ(get_int(MIB_DHCP_MODE), 2); // a byte entry, read into a cleared int
    EXPECT_EQ(get_int(MIB_OP_MODE), 0);
    EXPECT_EQ(get_int(MIB_IS_FIRST_LOGIN), 1);
    EXPECT_EQ(get_int(MIB_NTP_ENABLED), 1);
    EXPECT_GT(get_int(MIB_DHCP_LEASE_TIME), 0);

    // The pool lies inside the LAN subnet, after the router's own address.
    in_addr lan{}, mask{}, start{}, end{};
    ASSERT_EQ(apmib_get(MIB_LAN_IP_ADDR, &lan), 1);
    ASSERT_EQ(apmib_get(MIB_LAN_SUBNET_MASK, &mask), 1);
    ASSERT_EQ(apmib_get(MIB_DHCP_CLIENT_START, &start), 1);
    ASSERT_EQ(apmib_get(MIB_DHCP_CLIENT_END, &end), 1);
    EXPECT_EQ(start.s_addr & mask.s_addr, lan.s_addr & mask.s_addr);
    EXPECT_EQ(end.s_addr & mask.s_addr, lan.s_addr & mask.s_addr);
    // s_addr is in network order, so both sides go through ntohl before they are compared as
    // numbers.
    EXPECT_LT(ntohl(lan.s_addr), ntohl(start.s_addr));
    EXPECT_LE(ntohl(start.s_addr), ntohl(end.s_addr));

    // Each radio's main SSID is on, has its band, and WPA2-PSK with a usable key.
    std::string ssids[2];
    for (int radio : {0, 1}) {
        wlan_idx = radio;
        vwlan_idx = 0;
        SCOPED_TRACE("radio " + std::to_string(radio));
        EXPECT_EQ(get_int(MIB_WLAN_WLAN_DISABLED), 0);
        EXPECT_EQ(get_int(MIB_WLAN_PHY_BAND_SELECT), radio == 0 ? 2 : 1); // radio 0 is 5 GHz
        EXPECT_EQ(get_int(MIB_WLAN_ENCRYPT), 4);
        const std::string key = get_text(MIB_WLAN_WPA_PSK);
        // 8 to 63 characters is the range a WPA passphrase allows.
        EXPECT_GE(key.size(), 8u);
        EXPECT_LE(key.size(), 63u);
        ssids[radio] = get_text(MIB_WLAN_SSID);
        EXPECT_FALSE(ssids[radio].empty());
        // Interface 2 is the guest network here and must start disabled.
        vwlan_idx = 2;
        EXPECT_EQ(get_int(MIB_WLAN_WLAN_DISABLED), 1) << "guest network";
    }
    EXPECT_NE(ssids[0], ssids[1]);
}

// value holds the exact bytes to store, and its length must equal the entry's size; what names the
// test instance.
struct TypeCase {
    const char *what;
    int id;
    Bytes value;
};

class EveryType : public StoreTest, public ::testing::WithParamInterface<TypeCase> {};

// get copies exactly the entry's size and what set stored; bytes past it stay untouched.
TEST_P(EveryType, RoundTripsExactlyItsSize)
{
    const TypeCase &c = GetParam();
    ASSERT_EQ(apmib_set(c.id, c.value.data()), 1);
    // The buffer is 8 bytes longer than the value and filled with 0xAA, so any write past the
    // entry's size would change the tail.
    Bytes out(c.value.size() + 8, 0xAA);
    ASSERT_EQ(apmib_get(c.id, out.data()), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.value.size())), c.value);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(c.value.size()), out.end()), Bytes(8, 0xAA));
}

// memcpy keeps the host's byte order, the same way apmib_set reads an int from memory.
Bytes int_bytes(std::int32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes text_bytes(const std::string &text, std::size_t size)
{
    // The text is zero-padded to the full field size, so the comparison covers the bytes after the
    // terminator too.
    Bytes b(size, 0);
    std::memcpy(b.data(), text.data(), text.size());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Store, EveryType,
    ::testing::Values(TypeCase{"int", MIB_PPP_IDLE_TIME, int_bytes(-123456)},
                      TypeCase{"byte", MIB_DHCPS_DNS_OPTION, {7}},
                      TypeCase{"ipv4", MIB_DMZ_HOST, {10, 1, 2, 3}},
                      TypeCase{"mac", MIB_HW_WAN_MAC_ADDR, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
                      TypeCase{"text", MIB_LAN_DOMAIN,
                               text_bytes("home.lan", APMIB_SIZEOF_MIB_LAN_DOMAIN)},
                      TypeCase{"bytes", MIB_WLAN_WEP64_KEY2, {1, 2, 3, 4, 5}},
                      TypeCase{"record", MIB_IPV6_ADDR_DNS_PARAM, Bytes(20, 0x5a)}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(StoreTest, TextIsCutToItsFieldAndReadOnlyUpToItsEnd)
{
    const std::string long_ssid(40, 'x');
    // 40 characters do not fit the SSID field, so the set keeps only the first sizeof out − 1 and
    // ends the field with a NUL.
    set_text(MIB_WLAN_SSID, long_ssid);
    char out[APMIB_SIZEOF_MIB_WLAN_SSID];
    ASSERT_EQ(apmib_get(MIB_WLAN_SSID, out), 1);
    EXPECT_EQ(std::string(out), long_ssid.substr(0, sizeof out - 1));

    // A 4-byte zero stands for the empty text: the store reads no further than its NUL.
    const int zero = 0;
    ASSERT_EQ(apmib_set(MIB_REPEATER_SSID1, &zero), 1);
    EXPECT_EQ(get_text(MIB_REPEATER_SSID1), "");
}

TEST_F(StoreTest, PerInterfaceEntriesFollowTheSelection)
{
    auto name = [](int radio, int vwlan) {
        return "net-" + std::to_string(radio) + "-" + std::to_string(vwlan);
    };
    // The loops use the selection globals themselves as counters. All 12 cells (2 radios × 6
    // interfaces) are written before any is read, so two selections sharing storage would show as
    // a wrong name.
    for (wlan_idx = 0; wlan_idx < 2; ++wlan_idx)
        for (vwlan_idx = 0; vwlan_idx < 6; ++vwlan_idx)
            set_text(MIB_WLAN_SSID, name(wlan_idx, vwlan_idx));
    for (wlan_idx = 0; wlan_idx < 2; ++wlan_idx)
        for (vwlan_idx = 0; vwlan_idx < 6; ++vwlan_idx)
            EXPECT_EQ(get_text(MIB_WLAN_SSID), name(wlan_idx, vwlan_idx));

    // Global entries do not depend on it.
    wlan_idx = 1;
    vwlan_idx = 3;
    // LAN_IP_ADDR is written with radio 1, interface 3 selected and read back with 0/0; it must be
    // the same value.
    set_ip(MIB_LAN_IP_ADDR, "10.9.8.7");
    wlan_idx = 0;
    vwlan_idx = 0;
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.9.8.7");
}

TEST_F(StoreTest, SelectionOutOfRangeFailsPerInterfaceAccess)
{
    StderrCapture quiet;
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID];
    // Each pair steps just outside the valid range of radio 0–1 and interface 0–5.
    for (auto [radio, vwlan] : {std::pair{2, 0}, {-1, 0}, {0, 6}, {1, -1}}) {
        wlan_idx = radio;
        vwlan_idx = vwlan;
        EXPECT_EQ(apmib_get(MIB_WLAN_SSID, ssid), 0) << radio << "/" << vwlan;
        EXPECT_EQ(apmib_set(MIB_WLAN_SSID, "x"), 0) << radio << "/" << vwlan;
        int count = 0;
        // Table counts of a per-interface table follow the selection too, so they fail with it.
        EXPECT_EQ(apmib_get(MIB_WLAN_ACL_TBL_NUM, &count), 0);
        // Global entries keep working under an invalid selection.
        EXPECT_EQ(get_int(MIB_OP_MODE), 0) << "global entries still work";
    }
}

TEST_F(StoreTest, SaveAndRecoverTheSelection)
{
    wlan_idx = 1;
    vwlan_idx = 2;
    apmib_save_wlanIdx();
    wlan_idx = 0;
    vwlan_idx = 5;
    apmib_recov_wlanIdx();
    EXPECT_EQ(wlan_idx, 1);
    EXPECT_EQ(vwlan_idx, 2);
}

TEST_F(StoreTest, IdsThatNameNoValueFail)
{
    StderrCapture quiet;
    Bytes buffer(512);
    // Besides ids that are not registered, a valid id with extra high bits added must be refused
    // as well.
    for (int id : {0, -1, 14, 9999, 0x7fff, 0x8000 + MIB_LAN_IP_ADDR, 0x200000 + MIB_LAN_IP_ADDR}) {
        EXPECT_EQ(apmib_get(id, buffer.data()), 0) << id;
        EXPECT_EQ(apmib_set(id, buffer.data()), 0) << id;
    }
    // A count is read, not written; table changes go through apmib_set only.
    EXPECT_EQ(apmib_set(MIB_MACFILTER_TBL_NUM, buffer.data()), 0);
    // APMIB_TBL_ADD is accepted only through apmib_set, and APMIB_TBL_READ only through apmib_get;
    // crossing them fails.
    EXPECT_EQ(apmib_get(APMIB_TBL_ADD(MIB_MACFILTER_TBL_NUM), buffer.data()), 0);
    EXPECT_EQ(apmib_set(APMIB_TBL_READ(MIB_MACFILTER_TBL_NUM), buffer.data()), 0);
    // A null buffer fails with 0 instead of being written to.
    EXPECT_EQ(apmib_get(MIB_LAN_IP_ADDR, nullptr), 0);
}

TEST_F(StoreTest, CommittedValuesSurviveAReinitAndUncommittedOnesDoNot)
{
    set_ip(MIB_LAN_IP_ADDR, "10.0.0.1");
    set_text(MIB_USER_PASSWORD, "s3cret");
    ASSERT_EQ(apmib_update(4), 1);
    set_ip(MIB_LAN_IP_ADDR, "10.0.0.2"); // not committed
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.0.0.1");
    EXPECT_EQ(get_text(MIB_USER_PASSWORD), "s3cret");
}

TEST_F(StoreTest, DiscardDropsOwnChanges)
{
    set_int(MIB_OP_MODE, 1);
    apmib_discard();
    EXPECT_EQ(get_int(MIB_OP_MODE), 0);
    // Committing and reloading after the discard shows the value 1 never reached the file either.
    ASSERT_EQ(apmib_update(4), 1);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_int(MIB_OP_MODE), 0);
}

TEST_F(StoreTest, UpdateTypes)
{
    StderrCapture quiet;
    for (int type : {1, 2, 4, 7}) {
        // Each type gets its own change before it commits. Only 1, 2, 4 and 7 are accepted; 0, -4,
        // 8 and 12 fail.
        set_int(MIB_OP_MODE, type);
        EXPECT_EQ(apmib_update(type), 1) << type;
    }
    for (int type : {0, -4, 8, 12}) EXPECT_EQ(apmib_update(type), 0) << type;
}

TEST_F(StoreTest, FaultInjection)
{
    in_addr addr{};
    auto faults = [&](const std::string &text) { write_file(fault_path_, text); };

    faults("get MIB_LAN_IP_ADDR\n");
    EXPECT_EQ(apmib_get(MIB_LAN_IP_ADDR, &addr), 0);
    EXPECT_EQ(apmib_set(MIB_LAN_IP_ADDR, &addr), 1) << "only reads are blocked";
    EXPECT_EQ(get_int(MIB_OP_MODE), 0) << "other entries are untouched";

    // Lines starting with # are ignored, and entries can be named by a number or in lower case
    // without the MIB_ prefix.
    faults("# ids and names without the prefix work too\nset 170\nget op_mode\n");
    EXPECT_EQ(apmib_get(MIB_LAN_IP_ADDR, &addr), 1);
    EXPECT_EQ(apmib_set(MIB_LAN_IP_ADDR, &addr), 0);
    int mode = 0;
    EXPECT_EQ(apmib_get(MIB_OP_MODE, &mode), 0);

    // A per-interface entry fails on every interface; a table by any of its names.
    faults("set MIB_WLAN_SSID\nset MIB_MACFILTER_TBL\nget MIB_MACFILTER_TBL_NUM\n");
    // The loop leaves wlan_idx at 2, so the next line resets it before the table calls.
    for (wlan_idx = 0; wlan_idx < 2; ++wlan_idx) EXPECT_EQ(apmib_set(MIB_WLAN_SSID, "x"), 0);
    wlan_idx = 0;
    Bytes row(APMIB_SIZEOF_MIB_MACFILTER_TBL, 1);
    // The table is blocked by the name MACFILTER_TBL, yet an add through the _NUM id fails too.
    EXPECT_EQ(apmib_set(APMIB_TBL_ADD(MIB_MACFILTER_TBL_NUM), row.data()), 0);
    int count = -1;
    EXPECT_EQ(apmib_get(MIB_MACFILTER_TBL_NUM, &count), 0);

    // With the fault file gone, every operation works again. The count reads 0 because the earlier
    // add never went through.
    std::filesystem::remove(fault_path_);
    EXPECT_EQ(apmib_set(MIB_WLAN_SSID, "x"), 1);
    EXPECT_EQ(apmib_get(MIB_MACFILTER_TBL_NUM, &count), 1);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace apmib_test
