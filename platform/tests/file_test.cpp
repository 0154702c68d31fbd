// The store file: missing or damaged files, files of other versions of the registry.
#include "store_fixture.h"

#include <functional>

#include "store_file.h"

namespace apmib_test {
namespace {

using apmib::ForeignRecord;
namespace file = apmib::file;

TEST_F(StoreTest, MissingFileGivesDefaultsAndOneLogLine)
{
    // The fixture starts without a store file, so reinit falls back to factory values and writes
    // exactly one line to stderr, which contains "no store".
    StderrCapture err;
    ASSERT_EQ(apmib_reinit(), 1);
    const auto lines = err.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no store"), std::string::npos) << lines[0];
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "192.168.1.1");
}

struct Damage {
    const char *what;
    std::function<void(Bytes &)> apply;
};

class DamagedFile : public StoreTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFile, GivesDefaultsOneLogLineAndCanBeCommittedOver)
{
    set_ip(MIB_LAN_IP_ADDR, "10.1.1.1");
    ASSERT_EQ(apmib_update(4), 1);
    Bytes bytes = read_file(store_path_);
    // The undamaged file must load as Ok, so any failure that follows comes from the mutation
    // alone.
    ASSERT_EQ(file::load(store_path_).status, file::Status::Ok);
    GetParam().apply(bytes);
    write_file(store_path_, bytes);

    {
        // The braces end this capture before the commit below, which logs its own line.
        StderrCapture err;
        ASSERT_EQ(apmib_reinit(), 1);
        EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "192.168.1.1");
        EXPECT_EQ(get_int(MIB_IS_FIRST_LOGIN), 1);
        const auto lines = err.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    }

    StderrCapture quiet; // the commit notes that it replaces a damaged file
    set_int(MIB_OP_MODE, 1);
    ASSERT_EQ(apmib_update(4), 1);
    EXPECT_EQ(file::load(store_path_).status, file::Status::Ok);
    ASSERT_EQ(apmib_reinit(), 1);
    EXPECT_EQ(get_int(MIB_OP_MODE), 1);
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "192.168.1.1");
}

void flip(Bytes &b, std::size_t at)
{
    // Toggles bit 0x10 of one byte. at() throws on an out-of-range index instead of writing past
    // the end.
    b.at(at) ^= 0x10;
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedFile,
    ::testing::Values(Damage{"empty", [](Bytes &b) { b.clear(); }},
                      Damage{"header_only", [](Bytes &b) { b.resize(file::kHeaderSize); }},
                      Damage{"cut_in_half", [](Bytes &b) { b.resize(b.size() / 2); }},
                      Damage{"last_byte_missing", [](Bytes &b) { b.pop_back(); }},
                      Damage{"bytes_appended",
                             [](Bytes &b) {
                                 b.insert(b.end(), {1, 2, 3, 4, 5});
                             }},
                      Damage{"payload_bit_flipped", [](Bytes &b) { flip(b, b.size() / 2); }},
                      Damage{"last_payload_byte_flipped", [](Bytes &b) { flip(b, b.size() - 1); }},
                      Damage{"length_field_flipped", [](Bytes &b) { flip(b, 9); }},
                      Damage{"other_magic", [](Bytes &b) { b[0] = 'X'; }},
                      Damage{"newer_format_version",
                             [](Bytes &b) {
                                 // Byte 4 is set to 2. Then the CRC of bytes 0–19 is recomputed
                                 // and stored at offset 20, so the checksum still matches the
                                 // header bytes and the file is rejected for its version value.
                                 b[4] = 2;
                                 const std::uint32_t crc = file::crc32(std::span(b).first(20));
                                 std::memcpy(&b[20], &crc,
                                             4); // the host is little-endian, like the file
                             }},
                      Damage{"garbage",
                             [](Bytes &b) {
                                 // Every byte is overwritten with a deterministic pattern, so each
                                 // run sees the same garbage.
                                 for (std::size_t i = 0; i < b.size(); ++i)
                                     b[i] = static_cast<std::uint8_t>(i * 131 + 7);
                             }}),
    [](const auto &info) { return std::string(info.param.what); });

Bytes bytes_of(const std::string &text)
{
    // A std::string built with an explicit length keeps embedded NULs: "root\0" with 5 gives 5
    // bytes. A plain literal such as "future" gives 6 bytes and no NUL.
    return Bytes(text.begin(), text.end());
}

// A file written by another version of the registry: entries it lacks get their defaults,
// entries this build does not know are kept through commits, sizes are adapted.
TEST_F(StoreTest, FileOfAnotherRegistryVersion)
{
    // Each old row is 20 bytes of 0x77, and two of them are concatenated into 40 bytes for a table
    // record with a 20-byte row size.
    const Bytes old_row(20, 0x77); // MAC filter rows were 20 bytes there
    Bytes two_rows = old_row;
    two_rows.insert(two_rows.end(), old_row.begin(), old_row.end());
    const std::vector<ForeignRecord> records = {
        {MIB_LAN_IP_ADDR, 0, 0, {10, 0, 0, 1}},
        {20000, 0, 0, bytes_of("future")},                         // unknown here
        {MIB_USER_NAME, 0, 0, bytes_of(std::string("root\0", 5))}, // shorter field
        {MIB_DEVICE_BRAND, 0, 0, Bytes(100, 'B')},                 // longer, no NUL
        {MIB_MACFILTER_TBL_NUM, 0, 20, two_rows},
        {MIB_WLAN_SSID, 1 * 6 + 2, 0, bytes_of(std::string("guest\0", 6))},
        {MIB_WLAN_SSID, 40, 0, bytes_of("no such interface")},
        {MIB_OP_MODE, 0, 4, Bytes(4, 1)}, // stored as a table: not usable, default kept
    };
    {
        // The store's directory may not exist yet, and write_file would fail without it.
        std::filesystem::create_directories(std::filesystem::path(store_path_).parent_path());
        write_file(store_path_, file::encode_records(records));
        StderrCapture err;
        ASSERT_EQ(apmib_reinit(), 1);
        // A file from another registry version loads quietly; it is not reported as damaged.
        EXPECT_TRUE(err.lines().empty());
    }
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.0.0.1");
    EXPECT_EQ(get_ip(MIB_LAN_SUBNET_MASK), "255.255.255.0") << "missing: default";
    EXPECT_EQ(get_text(MIB_USER_NAME), "root");
    // The 100 'B' bytes, which have no NUL, are cut to the field size minus one, leaving room for
    // the terminator.
    EXPECT_EQ(get_text(MIB_DEVICE_BRAND), std::string(APMIB_SIZEOF_MIB_DEVICE_BRAND - 1, 'B'));
    EXPECT_EQ(get_int(MIB_OP_MODE), 0);
    wlan_idx = 1;
    vwlan_idx = 2;
    EXPECT_EQ(get_text(MIB_WLAN_SSID), "guest");
    wlan_idx = vwlan_idx = 0;

    int count = 0;
    ASSERT_EQ(apmib_get(MIB_MACFILTER_TBL_NUM, &count), 1);
    ASSERT_EQ(count, 2);
    Bytes row(APMIB_SIZEOF_MIB_MACFILTER_TBL, 0);
    // The first byte selects which row APMIB_TBL_READ returns, counted from 1, so 2 asks for the
    // second row.
    row[0] = 2;
    ASSERT_EQ(apmib_get(APMIB_TBL_READ(MIB_MACFILTER_TBL_NUM), row.data()), 1);
    Bytes padded = old_row;
    // The old 20-byte row must come back zero-padded to this build's row size.
    padded.resize(row.size(), 0);
    EXPECT_EQ(row, padded);

    // A commit by this build keeps the unknown entry.
    set_int(MIB_OP_MODE, 1);
    ASSERT_EQ(apmib_update(4), 1);
    auto loaded = file::load(store_path_);
    ASSERT_EQ(loaded.status, file::Status::Ok);
    // Of the eight records, only id 20000 is unknown here. A commit by this build writes it back
    // unchanged, and it is the only foreign record.
    ASSERT_EQ(loaded.image.foreign.size(), 1u);
    EXPECT_EQ(loaded.image.foreign[0].id, 20000u);
    EXPECT_EQ(loaded.image.foreign[0].data, bytes_of("future"));
}

} // namespace
} // namespace apmib_test
