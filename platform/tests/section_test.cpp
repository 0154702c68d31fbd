// The saved configuration file: the block codec, the blocks of the flash tool and their import
// through apmib_updateFlash; and the one rule for Wi-Fi interface names.
#include "store_fixture.h"

#include <random>

#include "section.h"

namespace apmib_test {
namespace {

// Fills n bytes from a generator seeded with seed, each value below alphabet, so one seed always
// gives the same bytes; an alphabet of 256 gives patternless bytes and 3 gives highly repetitive
// ones.
Bytes pattern_bytes(std::size_t n, unsigned seed, int alphabet)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return out;
}

Bytes round_trip(const Bytes &in)
{
    // Encode gets exactly the room APMIB_ENCODE_BOUND gives for this input size, and its result
    // must also fit inside that room.
    Bytes packed(APMIB_ENCODE_BOUND(in.size()));
    const int n = Encode(in.data(), static_cast<unsigned>(in.size()), packed.data(),
                         static_cast<unsigned>(packed.size()));
    // On failure the test is already marked failed and an empty result is returned, which the
    // caller still compares as usual.
    if (n < 0) {
        ADD_FAILURE() << "Encode failed";
        return {};
    }
    EXPECT_LE(static_cast<std::size_t>(n), packed.size());
    // Decode is given exactly the original size as room and must report that many bytes written;
    // the caller then compares the contents.
    Bytes out(in.size());
    const int m = Decode(packed.data(), static_cast<unsigned>(n), out.data(),
                         static_cast<unsigned>(out.size()));
    EXPECT_EQ(m, static_cast<int>(in.size()));
    return out;
}

TEST(BlockCodec, RoundTrips)
{
    std::string text;
    // About 500 short records cycling through seven SSID suffixes: text full of repeats, used
    // twice in the last case.
    for (int i = 0; i < 500; ++i) text += "WLAN_SSID=HomeRouter-" + std::to_string(i % 7) + ";";
    const struct {
        const char *what;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"one byte", {0x42}},
        {"a literal run of exactly 128", pattern_bytes(128, 1, 256)},
        {"a literal run of 129", pattern_bytes(129, 2, 256)},
        {"zeros (runs through overlapping copies)", Bytes(100000, 0)},
        {"random bytes (nothing to find)", pattern_bytes(70000, 3, 256)},
        {"few symbols", pattern_bytes(50000, 4, 3)},
        {"repeated text farther apart than the window", [&] {
             // Two copies of the text separated by 70000 random bytes, so each repeat in the
             // second copy lies far back from it; the round trip must still be exact.
             Bytes b(text.begin(), text.end());
             Bytes far = pattern_bytes(70000, 5, 256);
             b.insert(b.end(), far.begin(), far.end());
             b.insert(b.end(), text.begin(), text.end());
             return b;
         }()},
    };
    // SCOPED_TRACE labels any failure below with the case name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(round_trip(c.data), c.data);
    }
}

TEST(BlockCodec, CompressesTheStore)
{
    // A store is mostly zero padding of fixed fields: the codec must earn its keep there.
    Bytes zeros(200000, 0);
    Bytes packed(APMIB_ENCODE_BOUND(zeros.size()));
    const int n = Encode(zeros.data(), static_cast<unsigned>(zeros.size()), packed.data(),
                         static_cast<unsigned>(packed.size()));
    ASSERT_GT(n, 0);
    // The packed size must be below 5000 bytes, so 200000 zeros must shrink by more than 40 times.
    EXPECT_LT(n, 200000 / 40);
}

TEST(BlockCodec, RefusesDamagedStreams)
{
    // Each stream is either cut short or malformed, or needs more output than room, the size
    // handed to Decode.
    const struct {
        const char *what;
        Bytes stream;
        unsigned room;
    } cases[] = {
        {"literal run cut short", {0x03, 'a', 'b'}, 16},
        {"copy without its distance", {0x00, 'a', 0x80}, 16},
        {"copy with half its distance", {0x00, 'a', 0x80, 0x00}, 16},
        {"distance 0", {0x00, 'a', 0x80, 0x00, 0x00}, 16},
        {"distance before the start", {0x00, 'a', 0x80, 0x00, 0x02}, 16},
        {"copy from nothing", {0x80, 0x00, 0x01}, 16},
        {"literal beyond the room", {0x03, 'a', 'b', 'c', 'd'}, 3},
        {"copy beyond the room", {0x00, 'a', 0xff, 0x00, 0x01}, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The output is pre-filled with 0xee; only the result of -1 is checked here.
        Bytes out(c.room, 0xee);
        EXPECT_EQ(Decode(c.stream.data(), static_cast<unsigned>(c.stream.size()), out.data(),
                         c.room),
                  -1);
    }
    // The same streams, whole, are fine.
    Bytes out(200);
    // These are the bytes of the last damaged case, which fails only for lack of room: given 200
    // bytes the same stream yields 131, all 'a', more than its room of 100.
    const Bytes good = {0x00, 'a', 0xff, 0x00, 0x01};
    EXPECT_EQ(Decode(good.data(), 5, out.data(), 200), 131);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 131), Bytes(131, 'a'));
}

TEST(WlanIfname, EveryInterfaceNameParsesBackToItsIndices)
{
    // Two radios times six virtual interfaces gives 12 names, each of which must parse back to the
    // same pair; parse's last out-parameter is passed as null.
    for (int radio = 0; radio < 2; ++radio)
        for (int vwlan = 0; vwlan < 6; ++vwlan) {
            char name[16];
            ASSERT_EQ(apmib_wlan_ifname(radio, vwlan, name, sizeof name), 1);
            int r = -1, v = -1;
            EXPECT_EQ(apmib_wlan_ifname_parse(name, &r, &v, nullptr), APMIB_WLAN_IF_OK) << name;
            EXPECT_EQ(r, radio) << name;
            EXPECT_EQ(v, vwlan) << name;
        }
    char name[16];
    EXPECT_EQ(apmib_wlan_ifname(0, 1, name, sizeof name), 1);
    EXPECT_STREQ(name, "wlan0-vap0"); // never "-va0"
    EXPECT_EQ(apmib_wlan_ifname(1, 5, name, sizeof name), 1);
    EXPECT_STREQ(name, "wlan1-vxd");
    // Radio 2 and virtual index 6 are out of range and a 10-byte buffer is too small; each returns
    // 0 rather than 1.
    EXPECT_EQ(apmib_wlan_ifname(2, 0, name, sizeof name), 0);
    EXPECT_EQ(apmib_wlan_ifname(0, 6, name, sizeof name), 0);
    EXPECT_EQ(apmib_wlan_ifname(0, 1, name, 10), 0); // "wlan0-vap0" needs 11 bytes
}

// A store with settings of every kind: values, per-interface values, tables, hardware.
class SavedFile : public StoreTest {
protected:
    // Commits one setting of each kind: a LAN address, a PPP user name, the SSID of radio 1
    // virtual interface 2, one MAC filter row and a hardware serial number.
    void make_settings()
    {
        set_ip(MIB_LAN_IP_ADDR, "10.9.8.1");
        set_text(MIB_PPP_USER_NAME, "someone@isp");
        wlan_idx = 1;
        vwlan_idx = 2;
        set_text(MIB_WLAN_SSID, "Guests-Here");
        // The indices go back to 0 before the table and hardware writes, so those go to the
        // default interface.
        wlan_idx = 0;
        vwlan_idx = 0;
        std::uint8_t row[APMIB_SIZEOF_MIB_MACFILTER_TBL] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        ASSERT_EQ(apmib_set(APMIB_TBL_ADD(MIB_MACFILTER_TBL_NUM), row), 1);
        set_text(MIB_HW_SERIAL_NUM, "SN-SAVED");
        ASSERT_EQ(apmib_update(4), 1);
    }
    // Commits other values for the same entries and removes every MAC filter row, so a working
    // import shows against this state.
    void other_settings()
    {
        set_ip(MIB_LAN_IP_ADDR, "172.16.0.1");
        set_text(MIB_PPP_USER_NAME, "other");
        std::uint8_t row[APMIB_SIZEOF_MIB_MACFILTER_TBL] = {};
        ASSERT_EQ(apmib_set(APMIB_TBL_DELALL(MIB_MACFILTER_TBL_NUM), row), 1);
        set_text(MIB_HW_SERIAL_NUM, "SN-LATER");
        ASSERT_EQ(apmib_update(4), 1);
    }
    // Serialises one area of the current in-memory image; if that fails, the test fails and an
    // empty block is returned.
    Bytes block_of(int area)
    {
        std::string why;
        auto block = apmib::section::build(area, apmib::current_image(), why);
        EXPECT_TRUE(block) << why;
        return block ? *block : Bytes{};
    }
    // Reads kind and version from the block with apmib_check_block and passes them back in, as a
    // caller of apmib_updateFlash would; -1 means the block itself did not check, kept apart from
    // updateFlash's own 0 or 1.
    static int import(int area, Bytes block)
    {
        apmib_block_info info{};
        if (apmib_check_block(block.data(), block.size(), &info) != APMIB_BLOCK_OK) return -1;
        return apmib_updateFlash(area, reinterpret_cast<char *>(block.data()),
                                 static_cast<int>(block.size()), info.kind, info.version);
    }
};

TEST_F(SavedFile, CurrentSettingsImportBackToTheSameStore)
{
    make_settings();
    // The store bytes right after make_settings' commit, compared byte for byte after the import.
    const Bytes saved_store = read_file(store_path_);
    const Bytes cs = block_of(APMIB_AREA_CS);
    other_settings();
    // Without this the file would still differ in the hardware entry, as importing a CS block
    // leaves that area as it is.
    set_text(MIB_HW_SERIAL_NUM, "SN-SAVED"); // the hardware area is not in a CS block
    ASSERT_EQ(apmib_update(4), 1);

    ASSERT_EQ(import(APMIB_AREA_CS, cs), 1);
    EXPECT_EQ(read_file(store_path_), saved_store);
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.9.8.1"); // this process reads the import at once
}

TEST_F(SavedFile, HardwareBlockChangesOnlyTheHardwareEntries)
{
    make_settings();
    const Bytes hs = block_of(APMIB_AREA_HS);
    other_settings();
    // After importing HS only the serial number returns to its saved value; the LAN address and
    // PPP user keep other_settings' values.
    ASSERT_EQ(import(APMIB_AREA_HS, hs), 1);
    EXPECT_EQ(get_text(MIB_HW_SERIAL_NUM), "SN-SAVED");
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "172.16.0.1");
    EXPECT_EQ(get_text(MIB_PPP_USER_NAME), "other");
}

TEST_F(SavedFile, OwnUncommittedWritesStayUncommitted)
{
    make_settings();
    const Bytes cs = block_of(APMIB_AREA_CS);
    // Written after the block was built and never committed: the import must not replace it in
    // this process, and after apmib_discard the imported value shows, empty because make_settings
    // never set it.
    set_text(MIB_DDNS_USER, "pending");
    ASSERT_EQ(import(APMIB_AREA_CS, cs), 1);
    EXPECT_EQ(get_text(MIB_DDNS_USER), "pending"); // still this process's write, over the import
    apmib_discard();
    EXPECT_EQ(get_text(MIB_DDNS_USER), "");
}

TEST_F(SavedFile, DamagedOrMismatchedBlocksChangeNothing)
{
    make_settings();
    const Bytes cs = block_of(APMIB_AREA_CS);
    other_settings();
    const Bytes before = read_file(store_path_);
    apmib_block_info info{};
    // The header describes this very block: the CS area, a size equal to the whole block, and
    // version 1.
    ASSERT_EQ(apmib_check_block(cs.data(), cs.size(), &info), APMIB_BLOCK_OK);
    EXPECT_EQ(info.area, APMIB_AREA_CS);
    EXPECT_EQ(info.size, cs.size());
    EXPECT_EQ(info.version, 1);

    // Rejections may write to standard error; the capture keeps that off the test output.
    StderrCapture quiet;
    // Four rejections follow: the block one byte short, one bit flipped in its middle, the whole
    // block offered for the hardware area, and version 2 against the header's 1. Each must return
    // 0 and leave the file untouched.
    Bytes cut = cs;
    cut.pop_back();
    Bytes flipped = cs;
    flipped[cs.size() / 2] ^= 0x40;
    auto as_chars = [](Bytes &b) { return reinterpret_cast<char *>(b.data()); };
    Bytes copy = cs;
    EXPECT_EQ(apmib_updateFlash(APMIB_AREA_CS, as_chars(cut), static_cast<int>(cut.size()),
                                info.kind, info.version),
              0);
    EXPECT_EQ(apmib_updateFlash(APMIB_AREA_CS, as_chars(flipped), static_cast<int>(flipped.size()),
                                info.kind, info.version),
              0);
    EXPECT_EQ(apmib_updateFlash(APMIB_AREA_HS, as_chars(copy), static_cast<int>(copy.size()),
                                info.kind, info.version),
              0); // not the block described
    EXPECT_EQ(apmib_updateFlash(APMIB_AREA_CS, as_chars(copy), static_cast<int>(copy.size()),
                                info.kind, 2),
              0);
    EXPECT_EQ(read_file(store_path_), before);
}

TEST_F(SavedFile, FlashToolSavesAFileThatChecksWhole)
{
    make_settings();
    const std::string path = dir_ + "/settings.cfg";
    // Runs the flash tool to save the hardware and current-settings blocks into one file.
    const std::string command = std::string(FLASH_TOOL_PATH) + " save " + path + " hs cs";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes file = read_file(path);
    ASSERT_GT(file.size(), 2 * APMIB_BLOCK_HEAD);
    apmib_block_info hs{}, cs{};
    ASSERT_EQ(apmib_check_block(file.data(), file.size(), &hs), APMIB_BLOCK_OK);
    EXPECT_EQ(hs.area, APMIB_AREA_HS);
    // The blocks lie back to back, HS first; checking the second at offset hs.size and matching
    // the summed sizes to the file size shows nothing trails them.
    ASSERT_EQ(apmib_check_block(file.data() + hs.size, file.size() - hs.size, &cs), APMIB_BLOCK_OK);
    EXPECT_EQ(cs.area, APMIB_AREA_CS);
    EXPECT_EQ(hs.size + cs.size, file.size());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it holds credentials
    // std::system returns a wait status, so shifting right by 8 takes the exit code on POSIX;
    // saving the ds area must end with code 2, its message discarded.
    EXPECT_EQ(std::system((std::string(FLASH_TOOL_PATH) + " save " + path + " ds 2>/dev/null").c_str()) >> 8, 2);
}

} // namespace
} // namespace apmib_test
