// Process ids from pid files: only text that is a pid the kernel could hand out is taken.
#include "libkit.h"

#include "test_support.h"

#include <climits>
#include <cstring>
#include <string>

using kit_test::TempDir;
using kit_test::write_file;

namespace {

struct PidCase {
    std::string text;
    int pid; // -1: refused
};

// Every case ends at its length: no NUL follows the text.
const PidCase kPidCases[] = {
    {"1", 1},
    {"1234", 1234},
    {"1234\n", 1234},
    {"4194303", UFC_PID_MAX},
    {"4194303\n", UFC_PID_MAX},
    // Not digits, or more than the digits and one newline.
    {"", -1},
    {"\n", -1},
    {"x", -1},
    {"12x", -1},
    {"12 ", -1},
    {"12 \n", -1},
    {"12\n\n", -1},
    {"12\n13\n", -1},
    {"12\r\n", -1},
    {" 12", -1},
    {"\t12", -1},
    {"+12", -1},
    {"0x1f", -1},
    {"1.5", -1},
    {std::string("12\0", 3), -1},
    {std::string("1\0" "2", 3), -1},
    {"012", -1},
    // Not a pid: negative, zero, beyond the kernel's range, beyond int, overflowing.
    {"-1", -1},
    {"-1234\n", -1},
    {"0", -1},
    {"0\n", -1},
    {"00", -1},
    {"4194304", -1},
    {"2147483647", -1},
    {"2147483648", -1},
    {"4294967297", -1}, // 2^32 + 1: wraps to 1 in 32 bits
    {"18446744073709551617", -1}, // 2^64 + 1
    {"99999999999999999999999999999999", -1},
};

TEST(PidText, TakesOnlyAPidAndAtMostOneNewline) {
    for (const PidCase &c : kPidCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Exactly the text's bytes: the sanitizer catches a read past them.
        auto text = kit_test::exact_buffer(c.text.size() + 1);
        std::memcpy(text.get(), c.text.data(), c.text.size());
        int pid = 777;
        EXPECT_EQ(ufc_parse_pid(text.get(), c.text.size(), &pid), c.pid > 0 ? 0 : -1);
        EXPECT_EQ(pid, c.pid > 0 ? c.pid : 777) << "output changed on failure";
    }
    int pid = 0;
    EXPECT_EQ(ufc_parse_pid(nullptr, 0, &pid), -1);
    EXPECT_EQ(ufc_parse_pid("1", 1, nullptr), -1);
}

TEST(PidText, RangeOfAPid) {
    const struct {
        long long value;
        int valid;
    } cases[] = {{1, 1}, {UFC_PID_MAX, 1}, {0, 0}, {-1, 0}, {UFC_PID_MAX + 1LL, 0},
                 {INT_MAX, 0}, {INT_MIN, 0}, {LLONG_MAX, 0}, {1LL << 32 | 5, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ufc_pid_valid(c.value), c.valid) << c.value;
}

TEST(TextPidFile, ReadsWhatThePidTextRulesTake) {
    TempDir dir;
    const std::string path = dir.file("x.pid");
    for (const PidCase &c : kPidCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        write_file(path, c.text);
        int pid = 777;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ufc_read_pid_file(path.c_str(), &pid), c.pid > 0 ? 0 : -1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pid, c.pid > 0 ? c.pid : 777);
        if (c.pid > 0)
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find("No pid in " + path), std::string::npos) << log;
    }

    // A long file whose start would pass is no pid file either.
    write_file(path, "42\n" + std::string(4096, '\n'));
    int pid = 777;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ufc_read_pid_file(path.c_str(), &pid), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pid, 777);

    // No file: nothing runs, nothing to log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ufc_read_pid_file(dir.file("missing.pid").c_str(), &pid), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ufc_read_pid_file(nullptr, &pid), -1);
    EXPECT_EQ(ufc_read_pid_file(path.c_str(), nullptr), -1);
}

} // namespace
