// Import of saved configuration files: all or nothing.
#include "sys_test_support.h"

#include <arpa/inet.h>

namespace adapter_test {
namespace {

// The content of a block, expanded.
Bytes expand(const Bytes &block)
{
    // A block starts with 7 signature bytes, then a 2-byte big-endian factor at offset 7 and a
    // 4-byte big-endian compressed length at offset 9. The compressed data begins at offset 13.
    const std::size_t length = std::size_t{block[9]} << 24 | std::size_t{block[10]} << 16 |
                               std::size_t{block[11]} << 8 | block[12];
    const std::size_t factor = std::size_t{block[7]} << 8 | block[8];
    // The output has room for factor times length bytes; for example, a length of 300 with a
    // factor of 4 gives 1200. The buffer is then cut to the decoded size, or to 0 if decoding
    // returned a negative value.
    Bytes out(factor * length);
    const int n = Decode(block.data() + 13, static_cast<unsigned>(length), out.data(),
                         static_cast<unsigned>(out.size()));
    EXPECT_GT(n, 0);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// A block around some content: signature, factor, length, compressed content.
Bytes pack(const char *signature, const Bytes &content, int factor = -1, long length = -1)
{
    // The buffer is sized by APMIB_ENCODE_BOUND so that Encode has room, and it is then trimmed to
    // the bytes actually written.
    Bytes packed(APMIB_ENCODE_BOUND(content.size()));
    const int n = Encode(content.data(), static_cast<unsigned>(content.size()), packed.data(),
                         static_cast<unsigned>(packed.size()));
    EXPECT_GT(n, 0);
    packed.resize(static_cast<std::size_t>(n));
    // The default factor is the content size divided by the packed size, rounded up. For example,
    // 1000 bytes packed to 300 give (1000 + 299) / 300 = 4, so factor times length covers the
    // content. Explicit factor and length values let tests forge headers.
    if (factor < 0) factor = static_cast<int>((content.size() + packed.size() - 1) / packed.size());
    if (length < 0) length = static_cast<long>(packed.size());
    // Exactly 7 signature bytes are copied, so a 6-letter signature such as COMPCS brings its
    // terminating NUL along.
    Bytes block(signature, signature + 7);
    block.push_back(static_cast<unsigned char>(factor >> 8));
    block.push_back(static_cast<unsigned char>(factor));
    // Writes the length big-endian, high byte first, into offsets 9 to 12.
    for (int shift = 24; shift >= 0; shift -= 8)
        block.push_back(static_cast<unsigned char>(static_cast<unsigned long>(length) >> shift));
    block.insert(block.end(), packed.begin(), packed.end());
    return block;
}

Bytes concat(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class Import : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        file_ = dir_ + "/settings.cfg";
    }
    // Parses dotted text into an in_addr and stores it. apmib_set reports success as 1.
    void set_ip(int id, const char *text)
    {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, text, &a), 1);
        ASSERT_EQ(apmib_set(id, &a), 1);
    }
    // Writes the current settings to the store file, which the tests then compare byte for byte.
    void commit() { ASSERT_EQ(apmib_update(4), 1); }
    // Saves the store with the flash tool (HS and CS blocks); returns the file's bytes.
    Bytes save()
    {
        // The flash tool writes an HS and a CS block into the file, and its error output is thrown
        // away.
        const std::string command =
            std::string(FLASH_TOOL_PATH) + " save " + file_ + " hs cs 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_bytes(file_);
    }
    // The file's blocks, split where each one ends.
    std::pair<Bytes, Bytes> split(const Bytes &file)
    {
        // apmib_check_block reports the size of the first block in the file (HS), and everything
        // after it is taken as the CS block.
        apmib_block_info info{};
        EXPECT_EQ(apmib_check_block(file.data(), file.size(), &info), APMIB_BLOCK_OK);
        return {Bytes(file.begin(), file.begin() + static_cast<long>(info.size)),
                Bytes(file.begin() + static_cast<long>(info.size), file.end())};
    }
    std::string file_;
};

TEST_F(Import, SavedFileImportsBackToTheSameStore)
{
    set_ip(MIB_LAN_IP_ADDR, "10.20.30.1");
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, "subscriber@isp"), 1);
    // Selects the guest interface so that the SSID lands on wlan 1, vwlan 1. The indices are then
    // reset so that the serial number goes to the main store.
    ASSERT_EQ(SetWlan_idx("wlan1-vap1"), 1);
    ASSERT_EQ(apmib_set(MIB_WLAN_SSID, "Guests-Saved"), 1);
    wlan_idx = vwlan_idx = 0;
    ASSERT_EQ(apmib_set(MIB_HW_SERIAL_NUM, "SN-SAVED"), 1);
    commit();
    const Bytes saved_store = read_bytes(store_path_);
    save();

    set_ip(MIB_LAN_IP_ADDR, "192.168.7.1");
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, "changed"), 1);
    ASSERT_EQ(apmib_set(MIB_HW_SERIAL_NUM, "SN-CHANGED"), 1);
    commit();
    ASSERT_NE(read_bytes(store_path_), saved_store);

    StdoutCapture out;
    // Importing the saved file must bring back the store exactly as it was when saved, byte for
    // byte.
    ASSERT_EQ(after_download(file_.c_str()), 0);
    EXPECT_NE(out.text().find("upgrade type: 0!!"), std::string::npos);
    EXPECT_EQ(read_bytes(store_path_), saved_store);
}

TEST_F(Import, DamagedFilesLeaveTheStoreByteIdentical)
{
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, "saved"), 1);
    commit();
    const Bytes good = save();
    const auto [hs, cs] = split(good);
    const Bytes cs_content = expand(cs);
    // The forged variants below change bytes up to index 9, so the content must be longer than
    // that.
    ASSERT_GT(cs_content.size(), 9u);

    // Settings that no longer sum to 0: one byte of them changed.
    Bytes bad_sum = cs_content;
    // Flipping the lowest bit of one byte changes the byte sum, so the checksum fails.
    bad_sum[cs_content.size() / 2] ^= 0x01;
    // A header length past the content.
    Bytes long_header = cs_content;
    long_header[4] = 0x00;
    long_header[5] = 0x7f;
    // A content tag of another area.
    Bytes other_tag = cs_content;
    other_tag[0] = 'd';
    // A version of another store.
    Bytes other_version = cs_content;
    other_version[3] = '7';
    // Settings that sum right but are no store.
    Bytes garbage_settings = cs_content;
    // Adding 1 to one byte and taking 1 from the next leaves the sum unchanged, so only the later
    // content checks can reject it.
    garbage_settings[8] = static_cast<unsigned char>(garbage_settings[8] + 1);
    garbage_settings[9] = static_cast<unsigned char>(garbage_settings[9] - 1);
    Bytes runs_past = cs;
    runs_past[12] = static_cast<unsigned char>(runs_past[12] + 1); // L one more than there is
    Bytes huge_length = cs;
    huge_length[9] = huge_length[10] = huge_length[11] = huge_length[12] = 0xff;
    // 0xffff times the compressed length is computed in 64 bits and capped. Packing bad_sum with
    // this factor below makes the checksum error the one that shows.
    Bytes huge_factor = pack("COMPCS", cs_content, 0xffff); // 64-bit factor x L, capped
    Bytes zero_factor = pack("COMPCS", cs_content, 0);
    Bytes bad_signature = cs;
    // Offset 4 is the C of COMPCS, so the signature matches no known block.
    bad_signature[4] = 'X';
    Bytes damaged_stream = cs;
    damaged_stream[14] = 0xff; // a copy from before the start
    damaged_stream[15] = 0xff;
    damaged_stream[13] = 0x90;

    struct Case {
        const char *what;
        Bytes file;
        const char *message;
    };
    // Every case must return -1, print its message and leave the store byte-identical.
    const Case cases[] = {
        {"empty", {}, "cannot read the configuration file"},
        {"truncated", Bytes(good.begin(), good.end() - 1), "CS block runs past the end"},
        {"truncated head", Bytes(good.begin(), good.begin() + static_cast<long>(hs.size()) + 10),
         "HS/DS/CS block runs past the end"},
        {"trailing bytes", concat(good, Bytes{'C', 'O', 'M'}), "block runs past the end"},
        {"block running past the end", concat(hs, runs_past), "CS block runs past the end"},
        {"length of 4 GiB", concat(hs, huge_length), "CS block runs past the end"},
        {"wrong checksum", concat(hs, pack("COMPCS", bad_sum)), "CS content checksum error"},
        {"wrong checksum alone", pack("COMPCS", bad_sum), "CS content checksum error"},
        {"header length past the content", concat(hs, pack("COMPCS", long_header)),
         "CS content length error"},
        {"tag of another area", concat(hs, pack("COMPCS", other_tag)),
         "mismatch CS header signature"},
        {"other version", concat(hs, pack("COMPCS", other_version)), "cannot be read here"},
        {"settings that are no store", concat(hs, pack("COMPCS", garbage_settings)),
         "cannot be read here"},
        {"huge factor", concat(hs, pack("COMPCS", bad_sum, 0xffff)), "CS content checksum"},
        {"zero factor", concat(hs, zero_factor), "CS compressed data damaged"},
        {"damaged stream", concat(hs, damaged_stream), "CS compressed data damaged"},
        {"unknown signature", concat(hs, bad_signature), "compressed header signature"},
    };
    // The store as it is now: other settings than the file's, so that any import shows.
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, "current"), 1);
    // The store now differs from the file, so any partial import would show in its bytes.
    ASSERT_EQ(apmib_set(MIB_HW_SERIAL_NUM, "SN-CURRENT"), 1);
    commit();
    const Bytes before = read_bytes(store_path_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(file_, c.file);
        StdoutCapture out;
        EXPECT_EQ(after_download(file_.c_str()), -1);
        const std::string printed = out.text();
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_EQ(read_bytes(store_path_), before);
    }
    // The huge factor on sound settings is fine: the expansion is capped, not allocated.
    write_bytes(file_, concat(hs, huge_factor));
    StdoutCapture quiet;
    EXPECT_EQ(after_download(file_.c_str()), 0);
}

TEST_F(Import, DefaultSettingsBlockIsCheckedAndLeftAside)
{
    const Bytes good = save();
    const auto [hs, cs] = split(good);
    Bytes ds_content = expand(cs);
    // The content tag of the default-settings area goes into a COMPDS block. It is checked and
    // accepted (0), but it must not change the store.
    ds_content[0] = 'd';
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, "current"), 1);
    commit();
    const Bytes before = read_bytes(store_path_);
    write_bytes(file_, pack("COMPDS", ds_content));
    StdoutCapture quiet;
    EXPECT_EQ(after_download(file_.c_str()), 0);
    EXPECT_EQ(read_bytes(store_path_), before);
}

TEST_F(Import, OnlyARegularFileIsRead)
{
    StdoutCapture quiet;
    // A missing path, nullptr and a directory each give -1 before anything is read.
    EXPECT_EQ(after_download((dir_ + "/none").c_str()), -1);
    EXPECT_EQ(after_download(nullptr), -1);
    EXPECT_EQ(after_download(dir_.c_str()), -1);
    // A FIFO nobody writes to would hold a reader forever.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(after_download(fifo.c_str()), -1);
}

} // namespace
} // namespace adapter_test
