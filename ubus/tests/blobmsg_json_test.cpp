// blobmsg <-> JSON: what JSON becomes, and the exact text written back (compact and
// TAB-indented), including the odd corners that scripts parsing our output rely on.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

#include <libubox/blobmsg_json.h>

#include "blob_test_util.h"

using namespace blobtest;

namespace {

using Builder = std::function<void(blob_buf *)>;

// Owns the heap string returned by the blobmsg_format_json* calls and releases it with std::free.
// Copying is deleted so one pointer is never freed twice. str() turns a null result into the text
// "<null>", so a failed format can be compared like any other output.
struct Text {
    explicit Text(char *p) : ptr(p) {}
    ~Text() { std::free(ptr); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    std::string str() const { return ptr ? ptr : "<null>"; }
    char *ptr;
};

// Prints attr through a temporary Text. str() copies the text before the temporary frees the
// buffer at the end of the statement. With list true, a container prints as its own braces or
// brackets. Any negative indent gives compact text, and 0 or more gives TAB-indented text starting
// at that depth.
std::string to_json(blob_attr *attr, bool list = true, int indent = -1)
{
    return Text(blobmsg_format_json_indent(attr, list, indent)).str();
}

// Prints only the attribute's value, never its name, with the same indent rules as to_json.
std::string value_json(blob_attr *attr, int indent = -1)
{
    return Text(blobmsg_format_json_value_indent(attr, indent)).str();
}

// JSON text -> blobmsg -> compact JSON text.
std::string reformat(const char *json)
{
    // A fresh buffer for each call means a rejected text returns the marker instead of partial
    // output. The accepted members sit directly in the root table, so the root is what gets
    // printed.
    Buf b;
    if (!blobmsg_add_json_from_string(b.get(), json))
        return "<rejected>";
    return to_json(b.head());
}

// Runs the builder against a fresh root table and prints that root as a list, so the expected text
// always starts with "{".
std::string built_json(const Builder &build, int indent = -1)
{
    Buf b;
    build(b.get());
    return to_json(b.head(), true, indent);
}

// ---------------------------------------------------------------------------------------
// JSON -> blobmsg

TEST(JsonToBlobmsg, ValueTypes)
{
    struct Case {
        const char *json;
        int type;
        const char *value_hex; // the value bytes after the name header
    };
    const Case cases[] = {
        {R"({"v":1})", BLOBMSG_TYPE_INT32, "00 00 00 01"},
        {R"({"v":-2147483648})", BLOBMSG_TYPE_INT32, "80 00 00 00"},
        {R"({"v":2147483647})", BLOBMSG_TYPE_INT32, "7f ff ff ff"},
        {R"({"v":2147483648})", BLOBMSG_TYPE_INT64, "00 00 00 00 80 00 00 00"},
        {R"({"v":-2147483649})", BLOBMSG_TYPE_INT64, "ff ff ff ff 7f ff ff ff"},
        {R"({"v":9223372036854775807})", BLOBMSG_TYPE_INT64, "7f ff ff ff ff ff ff ff"},
        {R"({"v":9223372036854775808})", BLOBMSG_TYPE_INT64, "7f ff ff ff ff ff ff ff"},
        {R"({"v":10000000000000000000000})", BLOBMSG_TYPE_INT64, "7f ff ff ff ff ff ff ff"},
        {R"({"v":-10000000000000000000000})", BLOBMSG_TYPE_INT64, "80 00 00 00 00 00 00 00"},
        {R"({"v":01})", BLOBMSG_TYPE_INT32, "00 00 00 01"},
        {R"({"v":-0})", BLOBMSG_TYPE_INT32, "00 00 00 00"},
        {R"({"v":1.0})", BLOBMSG_TYPE_DOUBLE, "3f f0 00 00 00 00 00 00"},
        {R"({"v":1e3})", BLOBMSG_TYPE_DOUBLE, "40 8f 40 00 00 00 00 00"},
        {R"({"v":-0.0})", BLOBMSG_TYPE_DOUBLE, "80 00 00 00 00 00 00 00"},
        {R"({"v":1e400})", BLOBMSG_TYPE_DOUBLE, "7f f0 00 00 00 00 00 00"},
        {R"({"v":Infinity})", BLOBMSG_TYPE_DOUBLE, "7f f0 00 00 00 00 00 00"},
        {R"({"v":-Infinity})", BLOBMSG_TYPE_DOUBLE, "ff f0 00 00 00 00 00 00"},
        {R"({"v":true})", BLOBMSG_TYPE_INT8, "01"},
        {R"({"v":false})", BLOBMSG_TYPE_INT8, "00"},
        {R"({"v":null})", BLOBMSG_TYPE_UNSPEC, ""},
        {R"({"v":"ok"})", BLOBMSG_TYPE_STRING, "6f 6b 00"},
        {R"({'v':'ok'})", BLOBMSG_TYPE_STRING, "6f 6b 00"},
        {R"({"v":"a\u0000b"})", BLOBMSG_TYPE_STRING, "61 00"},
        {R"({"v":"\u00e9"})", BLOBMSG_TYPE_STRING, "c3 a9 00"},
        {R"({"v":"\ud83d\ude00"})", BLOBMSG_TYPE_STRING, "f0 9f 98 80 00"},
        {R"({"v":[]})", BLOBMSG_TYPE_ARRAY, ""},
        {R"({"v":{}})", BLOBMSG_TYPE_TABLE, ""},
        {R"({"v":[1]})", BLOBMSG_TYPE_ARRAY, "85 00 00 0c 00 00 00 00 00 00 00 01"},
    };
    // Each case gets its own buffer, so members from earlier cases can't leak into the size check
    // below.
    for (const Case &c : cases) {
        Buf b;
        ASSERT_TRUE(blobmsg_add_json_from_string(b.get(), c.json)) << c.json;
        blob_attr *attr = b.first();
        // The root payload has to be exactly one padded member long, which proves the parser added
        // nothing besides "v".
        ASSERT_EQ(blob_pad_len(attr), blob_len(b.head())) << c.json << ": exactly one member";
        EXPECT_TRUE(blobmsg_check_attr(attr, true)) << c.json;
        EXPECT_STREQ(blobmsg_name(attr), "v") << c.json;
        EXPECT_EQ(blobmsg_type(attr), c.type) << c.json;
        // Compares only the value bytes after the name header, so the expected hex doesn't depend
        // on name padding.
        EXPECT_EQ(to_hex(bytes_of(blobmsg_data(attr), blobmsg_data_len(attr))), c.value_hex) << c.json;
    }

    // NaN is kept out of the table and checked with std::isnan, not against a fixed byte pattern.
    Buf nan;
    ASSERT_TRUE(blobmsg_add_json_from_string(nan.get(), R"({"v":NaN})"));
    EXPECT_EQ(blobmsg_type(nan.first()), BLOBMSG_TYPE_DOUBLE);
    EXPECT_TRUE(std::isnan(blobmsg_get_double(nan.first())));
}

TEST(JsonToBlobmsg, OnlyAnObjectIsAccepted)
{
    // Anything but one complete JSON object is refused: arrays, bare scalars, empty or truncated
    // text, and words that aren't JSON.
    const char *rejected[] = {"[1,2]", R"("s")", "1", "null", "", "{", R"({"a":})", "nonsense"};
    for (const char *json : rejected) {
        Buf b;
        EXPECT_FALSE(blobmsg_add_json_from_string(b.get(), json)) << json;
        // A refused text must leave the root empty, with no half-parsed members appended.
        EXPECT_EQ(blob_len(b.head()), 0u) << json;
    }
    Buf b;
    // A null string is refused like the texts above.
    EXPECT_FALSE(blobmsg_add_json_from_string(b.get(), nullptr));
}

TEST(JsonToBlobmsg, MembersGoToTheCurrentLevel)
{
    // The parsed members go into whichever table is open at the time, with no wrapper of their
    // own. Their text order z, a, m is kept, not sorted.
    Buf b;
    blobmsg_add_u32(b.get(), "before", 0);
    void *t = blobmsg_open_table(b.get(), "wrapped");
    ASSERT_TRUE(blobmsg_add_json_from_string(b.get(), R"({"z":1,"a":[2],"m":{}})"));
    blobmsg_close_table(b.get(), t);
    EXPECT_EQ(to_json(b.head()), R"({"before":0,"wrapped":{"z":1,"a":[2],"m":{}}})");
}

TEST(JsonToBlobmsg, JsoncObjectsAndFiles)
{
    // json_tokener_parse returns a reference that has to be released with json_object_put. That
    // happens only after the last call that reads arr.
    json_object *arr = json_tokener_parse(R"([1,{"k":null},"s"])");
    ASSERT_NE(arr, nullptr);
    Buf b;
    EXPECT_TRUE(blobmsg_add_json_element(b.get(), "list", arr));
    // A null json_object is still added, as a member that prints null.
    EXPECT_TRUE(blobmsg_add_json_element(b.get(), "nothing", nullptr));
    // blobmsg_add_object only takes an object, so handing it the array fails.
    EXPECT_FALSE(blobmsg_add_object(b.get(), arr)) << "members of a non-object";
    json_object_put(arr);
    EXPECT_EQ(to_json(b.head()), R"({"list":[1,{"k":null},"s"],"nothing":null})");

    // mkstemp replaces the XXXXXX in path in place and opens the file. Only the name is needed, so
    // the descriptor is closed at once, and each load rewrites the file.
    char path[] = "/tmp/blobmsg_json_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary ofstream is destroyed at the end of its statement, which flushes and closes
    // the file before it is read back.
    const auto load = [&](const char *content) {
        std::ofstream(path, std::ios::trunc) << content;
        Buf f;
        return blobmsg_add_json_from_file(f.get(), path) ? to_json(f.head()) : "<rejected>";
    };
    // File input takes the same path as string input: whitespace is dropped, and 2.5 comes back
    // with six decimals.
    EXPECT_EQ(load("{\n  \"from\": \"file\",\n  \"n\": [1, 2.5]\n}\n"), R"({"from":"file","n":[1,2.500000]})");
    EXPECT_EQ(load("[1]"), "<rejected>");
    // Once the file is removed, loading it has to fail.
    std::remove(path);
    Buf missing;
    EXPECT_FALSE(blobmsg_add_json_from_file(missing.get(), path));
}

// ---------------------------------------------------------------------------------------
// blobmsg -> JSON

TEST(BlobmsgToJson, TranscriptValuesInCompactForm)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Doubles always print with six decimals, so 1E-7 becomes 0.000000 and 123456789.123456789
    // rounds. Beyond strict JSON, a repeated key keeps the last value, text after the object is
    // ignored, and a trailing comma, single quotes, leading zeros, NaN and Infinity are all
    // accepted. Out-of-range integers print clamped to the int64 limits.
    const Case cases[] = {
        {R"({"i":1,"big":2147483648,"d":1.0,"t":true,"n":null,"arr":[1,"a",[],{}]})",
         R"({"i":1,"big":2147483648,"d":1.000000,"t":true,"n":null,"arr":[1,"a",[],{}]})"},
        {R"({"x":1e400,"y":-0.0,"z":123456789.123456789,"w":1E-7})",
         R"({"x":inf,"y":-0.000000,"z":123456789.123457,"w":0.000000})"},
        {R"({"s":"\u00e9\n"})", "{\"s\":\"\xc3\xa9\\n\"}"},
        {R"({"a":1,"b":[true,"s"],"c":{}})", R"({"a":1,"b":[true,"s"],"c":{}})"},
        // json-c leniencies
        {R"({"a":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"({"a":1} trailing)", R"({"a":1})"},
        {R"({"a":1,})", R"({"a":1})"},
        {R"({'a':'x'})", R"({"a":"x"})"},
        {R"({"a":01,"b":-0})", R"({"a":1,"b":0})"},
        {R"({"a":NaN,"b":Infinity,"c":-Infinity})", R"({"a":nan,"b":inf,"c":-inf})"},
        {R"({"big":10000000000000000000000,"neg":-9223372036854775809})",
         R"({"big":9223372036854775807,"neg":-9223372036854775808})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reformat(c.in), c.out) << c.in;
}

TEST(BlobmsgToJson, ValueText)
{
    struct Case {
        const char *what;
        Builder build;
        const char *json;
    };
    const Case cases[] = {
        {"int8 is a boolean", [](blob_buf *b) { blobmsg_add_u8(b, "t", 5); blobmsg_add_u8(b, "f", 0); },
         R"({"t":true,"f":false})"},
        {"int16 is signed", [](blob_buf *b) { blobmsg_add_u16(b, "a", 0xffff); blobmsg_add_u16(b, "b", 300); },
         R"({"a":-1,"b":300})"},
        {"int32 is signed",
         [](blob_buf *b) { blobmsg_add_u32(b, "a", 0xffffffff); blobmsg_add_u32(b, "b", 0x80000000); },
         R"({"a":-1,"b":-2147483648})"},
        {"int64 is signed",
         [](blob_buf *b) {
             blobmsg_add_u64(b, "a", UINT64_MAX);
             blobmsg_add_u64(b, "b", static_cast<uint64_t>(INT64_MIN));
         },
         R"({"a":-1,"b":-9223372036854775808})"},
        {"doubles with six decimals",
         [](blob_buf *b) {
             // Members with no name in the root table print as bare values, which is why the
             // expected text has no keys.
             blobmsg_add_double(b, nullptr, 1.5);
             blobmsg_add_double(b, nullptr, 1e20);
             blobmsg_add_double(b, nullptr, -0.0);
             blobmsg_add_double(b, nullptr, 0.1234567);
             blobmsg_add_double(b, nullptr, std::numeric_limits<double>::infinity());
             blobmsg_add_double(b, nullptr, -std::numeric_limits<double>::infinity());
             blobmsg_add_double(b, nullptr, std::numeric_limits<double>::quiet_NaN());
         },
         R"({1.500000,100000000000000000000.000000,-0.000000,0.123457,inf,-inf,nan})"},
        {"unspec is null whatever it holds",
         [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "u", "ab", 2); }, R"({"u":null})"},
        {"string escapes",
         [](blob_buf *b) { blobmsg_add_string(b, "s", "\"\\\b\n\t\r\f\x01\x1f/\x7f\xc3\xa9 "); },
         "{\"s\":\"\\\"\\\\\\b\\n\\t\\r\\u000c\\u0001\\u001f/\x7f\xc3\xa9 \"}"},
        {"keys are escaped too", [](blob_buf *b) { blobmsg_add_u32(b, "k\"\n", 1); }, R"({"k\"\n":1})"},
        {"a string stops at its first NUL",
         [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_STRING, "s", "a\0b", 4); }, R"({"s":"a"})"},
        {"table member without a name prints only its value",
         [](blob_buf *b) {
             blobmsg_add_u32(b, "a", 1);
             blobmsg_add_string(b, "", "noname");
         },
         R"({"a":1,"noname"})"},
        {"names inside arrays are never printed",
         [](blob_buf *b) {
             void *a = blobmsg_open_array(b, "arr");
             blobmsg_add_u32(b, "x", 1);
             void *t = blobmsg_open_table(b, "y");
             blobmsg_add_u32(b, "z", 2);
             blobmsg_close_table(b, t);
             blobmsg_close_array(b, a);
         },
         R"({"arr":[1,{"z":2}]})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(built_json(c.build), c.json) << c.what;
}

// A raw attribute that the tests below treat as an invalid member, which the formatter is expected
// to print as nothing.
const Bytes bad_int32 = from_hex("85 00 00 0b 00 00 00 00 01 02 03");

void put_bad(blob_buf *b)
{
    // blob_put_raw appends the bytes as they are at the current level, skipping the blobmsg
    // builders that would produce a well-formed member.
    blob_put_raw(b, bad_int32.data(), static_cast<unsigned>(bad_int32.size()));
}

TEST(BlobmsgToJson, InvalidMembersPrintNothingButKeepTheirSeparator)
{
    struct Case {
        const char *what;
        Builder build;
        int indent;
        const char *json;
    };
    const auto middle = [](blob_buf *b) {
        void *a = blobmsg_open_array(b, "a");
        blobmsg_add_u32(b, nullptr, 1);
        put_bad(b);
        blobmsg_add_string(b, nullptr, "s");
        blobmsg_close_array(b, a);
    };
    // The invalid member prints no text but its comma stays, giving "1,,", or a leading comma when
    // it comes first. In indented form its line holds only the indentation. The result isn't valid
    // JSON, and these cases pin that output.
    const Case cases[] = {
        {"in the middle", middle, -1, R"({"a":[1,,"s"]})"},
        {"in the middle, indented", middle, 0, "{\n\t\"a\": [\n\t\t1,\n\t\t,\n\t\t\"s\"\n\t]\n}"},
        {"first",
         [](blob_buf *b) {
             void *a = blobmsg_open_array(b, "a");
             put_bad(b);
             blobmsg_add_u32(b, nullptr, 1);
             blobmsg_close_array(b, a);
         },
         -1, R"({"a":[,1]})"},
        {"in a table",
         [](blob_buf *b) {
             blobmsg_add_u32(b, "x", 1);
             put_bad(b);
             blobmsg_add_u32(b, "y", 2);
         },
         -1, R"({"x":1,,"y":2})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(built_json(c.build, c.indent), c.json) << c.what;
}

TEST(BlobmsgToJson, IndentedLayout)
{
    struct Case {
        const char *what;
        Builder build;
        int indent;
        const char *json;
    };
    // A sample covering an int8, an empty named table, and an array that holds an int and an
    // unnamed table.
    const auto sample = [](blob_buf *b) {
        blobmsg_add_u8(b, "u8_5", 5);
        // Closing a table straight after opening it leaves an empty table member.
        blobmsg_close_table(b, blobmsg_open_table(b, "emptytable"));
        void *arr = blobmsg_open_array(b, "arr");
        blobmsg_add_u32(b, nullptr, 1);
        void *t = blobmsg_open_table(b, nullptr);
        blobmsg_add_u32(b, "k", 2);
        blobmsg_close_table(b, t);
        blobmsg_close_array(b, arr);
    };
    const auto nothing = [](blob_buf *) {};
    const auto one = [](blob_buf *b) { blobmsg_add_u32(b, "a", 1); };
    // When indented, each member gets its own line, one TAB deeper than its container, and a name
    // is followed by ": " with a space. An empty container still gets a blank line holding the
    // inner indentation. Starting at level 2 indents members by three TABs and the closing brace
    // by two, while the opening brace gets none.
    const Case cases[] = {
        {"sample", sample, 0,
         "{\n\t\"u8_5\": true,\n\t\"emptytable\": {\n\t\t\n\t},\n\t\"arr\": [\n\t\t1,\n\t\t{\n\t\t\t\"k\": 2\n\t\t}\n\t]\n}"},
        {"sample, compact", sample, -1, R"({"u8_5":true,"emptytable":{},"arr":[1,{"k":2}]})"},
        {"empty reply", nothing, 0, "{\n\t\n}"},
        {"empty reply, compact", nothing, -1, "{}"},
        {"starting deeper", one, 2, "{\n\t\t\t\"a\": 1\n\t\t}"},
        {"any negative level is compact", one, -7, R"({"a":1})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(built_json(c.build, c.indent), c.json) << c.what;
}

TEST(BlobmsgToJson, IndentationStopsGrowingAtSixteenTabs)
{
    // Twenty nested arrays, which is deeper than the sixteen-TAB limit being checked.
    constexpr int depth = 20;
    Buf b;
    std::vector<void *> cookies;
    for (int i = 0; i < depth; ++i)
        cookies.push_back(blobmsg_open_array(b.get(), "a"));
    blobmsg_add_u32(b.get(), nullptr, 7);
    for (auto it = cookies.rbegin(); it != cookies.rend(); ++it)
        blobmsg_close_array(b.get(), *it);

    const std::string text = to_json(b.head(), true, 0);
    // Counts the longest run of consecutive TABs anywhere in the text, which is the deepest
    // indentation printed.
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '\t' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 16u);

    std::string stripped;
    // Once newlines and TABs are stripped, the text has to be the same as compact output except
    // for the space after the name. So the capped indentation loses no brackets and no value.
    std::copy_if(text.begin(), text.end(), std::back_inserter(stripped), [](char c) { return c != '\n' && c != '\t'; });
    EXPECT_EQ(stripped, "{\"a\": " + std::string(depth, '[') + "7" + std::string(depth, ']') + "}");
    // The outer levels still close at one TAB and then none, so the cap affects only the deep
    // lines.
    EXPECT_EQ(text.substr(text.size() - 5), "\n\t]\n}");
}

TEST(BlobmsgToJson, HostileNestingDepthDoesNotExhaustTheStack)
{
    // 100000 unnamed arrays nested inside each other. The formatter has to print every bracket and
    // return without crashing.
    constexpr int depth = 100000;
    Buf b;
    std::vector<void *> cookies;
    cookies.reserve(depth);
    for (int i = 0; i < depth; ++i)
        cookies.push_back(blobmsg_open_array(b.get(), nullptr));
    for (auto it = cookies.rbegin(); it != cookies.rend(); ++it)
        blobmsg_close_array(b.get(), *it);
    // Each unnamed empty-array level adds 8 bytes to the 4-byte root header, so 100000 levels come
    // to 800004. This confirms the builder really nested every level.
    ASSERT_EQ(blob_raw_len(b.head()), 4u + 8u * depth);

    const std::string text = to_json(b.head());
    EXPECT_EQ(text, "{" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

TEST(BlobmsgToJson, ListFlagAndValueForms)
{
    Buf b;
    void *t = blobmsg_open_table(b.get(), "t");
    blobmsg_add_u32(b.get(), "k", 1);
    blobmsg_close_table(b.get(), t);
    void *a = blobmsg_open_array(b.get(), "a");
    blobmsg_add_u32(b.get(), nullptr, 1);
    blobmsg_add_string(b.get(), nullptr, "x");
    blobmsg_close_array(b.get(), a);
    blobmsg_add_u32(b.get(), "n", 5);
    blobmsg_add_string(b.get(), nullptr, "anon");
    // Collects the root's direct members with blob_for_each_attr and returns the i-th one. at()
    // throws if i is past the end. It is recomputed on each call.
    const auto m = [&](std::size_t i) {
        std::vector<blob_attr *> all;
        blob_attr *pos;
        size_t rem;
        blob_for_each_attr(pos, b.head(), rem)
            all.push_back(pos);
        return all.at(i);
    };

    EXPECT_EQ(to_json(b.head(), true), R"({"t":{"k":1},"a":[1,"x"],"n":5,"anon"})");
    // With list true, a member prints as its container alone and drops its own name.
    EXPECT_EQ(to_json(m(0), true), R"({"k":1})");
    EXPECT_EQ(to_json(m(1), true), R"([1,"x"])");
    EXPECT_EQ(to_json(m(1), true, 0), "[\n\t1,\n\t\"x\"\n]");
    // With list false, a member prints as "name":value, with ": " when indented. An unnamed member
    // prints only its value.
    EXPECT_EQ(to_json(m(0), false), R"("t":{"k":1})");
    EXPECT_EQ(to_json(m(2), false), R"("n":5)");
    EXPECT_EQ(to_json(m(2), false, 0), R"("n": 5)");
    EXPECT_EQ(to_json(m(3), false), R"("anon")");
    // The value forms print the member without its name, whatever its type.
    EXPECT_EQ(value_json(m(0)), R"({"k":1})");
    EXPECT_EQ(value_json(m(1)), R"([1,"x"])");
    EXPECT_EQ(value_json(m(2)), "5");
    EXPECT_EQ(value_json(m(0), 0), "{\n\t\"k\": 1\n}");

    // Only an extended array prints as a list; a plain root with the array id does not.
    Buf plain(BLOBMSG_TYPE_ARRAY);
    blobmsg_add_u32(plain.get(), "k", 1);
    EXPECT_EQ(to_json(plain.head(), true), R"({"k":1})");

    // A null attribute gives null from both format calls.
    EXPECT_EQ(blobmsg_format_json(nullptr, true), nullptr);
    EXPECT_EQ(blobmsg_format_json_value(nullptr), nullptr);
    // A name header running past the attribute: nothing can be printed from it.
    const HeapCopy broken(from_hex("82 00 00 08 00 09 74 00"));
    // The exact-size heap copy makes any overrun visible to AddressSanitizer. Both the list and
    // non-list forms have to return null for this attribute.
    EXPECT_EQ(blobmsg_format_json(broken.attr(), true), nullptr);
    EXPECT_EQ(to_json(broken.attr(), false), "<null>");
}

// Shared with the callback through its priv pointer. calls counts how many times the callback ran,
// and replace_tables makes it replace each table.
struct CbState {
    int calls = 0;
    bool replace_tables = false;
};

// Returning a string makes the formatter print it verbatim as the member's value, which is why the
// quotes are part of the literal. Returning nullptr keeps the normal output. An INT32 whose value
// matches a type constant is renamed, and every other member is left alone.
const char *type_names(void *priv, blob_attr *attr)
{
    auto *state = static_cast<CbState *>(priv);
    ++state->calls;
    if (state->replace_tables && blobmsg_type(attr) == BLOBMSG_TYPE_TABLE)
        return "\"T\"";
    if (blobmsg_type(attr) != BLOBMSG_TYPE_INT32)
        return nullptr;
    switch (blobmsg_get_u32(attr)) {
    case BLOBMSG_TYPE_INT32: return "\"Integer\"";
    case BLOBMSG_TYPE_STRING: return "\"String\"";
    default: return nullptr;
    }
}

TEST(BlobmsgToJson, CallbackReplacesMemberValues)
{
    Buf b;
    void *hello = blobmsg_open_table(b.get(), "hello");
    blobmsg_add_u32(b.get(), "id", BLOBMSG_TYPE_INT32);
    blobmsg_add_u32(b.get(), "msg", BLOBMSG_TYPE_STRING);
    blobmsg_add_u32(b.get(), "other", 99);
    blobmsg_close_table(b.get(), hello);
    blobmsg_close_table(b.get(), blobmsg_open_table(b.get(), "noargs"));

    CbState state;
    EXPECT_EQ(Text(blobmsg_format_json_with_cb(b.head(), true, type_names, &state, -1)).str(),
              R"({"hello":{"id":"Integer","msg":"String","other":99},"noargs":{}})");
    // Five calls: the two top-level tables plus the three members of hello. Each member is offered
    // to the callback once, tables included, and the root is not.
    EXPECT_EQ(state.calls, 5);

    state = CbState{0, true};
    EXPECT_EQ(Text(blobmsg_format_json_with_cb(b.head(), true, type_names, &state, 0)).str(),
              "{\n\t\"hello\": \"T\",\n\t\"noargs\": \"T\"\n}");
    EXPECT_EQ(state.calls, 2) << "a replaced table is not descended into";

    state = CbState{};
    // first() is the hello table. With list false its name is printed, and the callback still
    // applies to its members.
    blob_attr *hello_attr = b.first();
    EXPECT_EQ(Text(blobmsg_format_json_with_cb(hello_attr, false, type_names, &state, -1)).str(),
              R"("hello":{"id":"Integer","msg":"String","other":99})");
    // The first member of hello is id. The value form runs the callback on the attribute itself,
    // so the replacement is the whole output.
    blob_attr *id_attr = static_cast<blob_attr *>(blobmsg_data(hello_attr));
    EXPECT_EQ(Text(blobmsg_format_json_value_with_cb(id_attr, type_names, &state, -1)).str(), R"("Integer")");
}

TEST(BlobmsgToJson, EveryTypeRoundTripsThroughJson)
{
    struct Case {
        const char *what;
        Builder original;
        const char *json;
        Builder reentered; // what the JSON text turns back into
    };
    // An empty Builder. It tests false, so the loop rebuilds the original as the expected result.
    const auto same = Builder();
    // Some cases don't come back byte-identical after the round trip. Any nonzero int8 returns as
    // 1, and int16 and small int64 values return as int32. 3000000000 prints as 3000000000 -
    // 4294967296 = -1294967296 and re-enters with the same 32 bits. A double keeps only six
    // decimals, and UNSPEC loses its bytes.
    const Case cases[] = {
        {"bool", [](blob_buf *b) { blobmsg_add_u8(b, "v", 1); }, R"({"v":true})", same},
        {"int8 other than 0/1", [](blob_buf *b) { blobmsg_add_u8(b, "v", 5); }, R"({"v":true})",
         [](blob_buf *b) { blobmsg_add_u8(b, "v", 1); }},
        {"int16", [](blob_buf *b) { blobmsg_add_u16(b, "v", 7); }, R"({"v":7})",
         [](blob_buf *b) { blobmsg_add_u32(b, "v", 7); }},
        {"int32", [](blob_buf *b) { blobmsg_add_u32(b, "v", static_cast<uint32_t>(-5)); }, R"({"v":-5})", same},
        {"uint32 above 2^31", [](blob_buf *b) { blobmsg_add_u32(b, "v", 3000000000u); }, R"({"v":-1294967296})",
         same},
        {"int64", [](blob_buf *b) { blobmsg_add_u64(b, "v", 1ull << 40); }, R"({"v":1099511627776})", same},
        {"small int64", [](blob_buf *b) { blobmsg_add_u64(b, "v", 5); }, R"({"v":5})",
         [](blob_buf *b) { blobmsg_add_u32(b, "v", 5); }},
        {"double", [](blob_buf *b) { blobmsg_add_double(b, "v", 2.25); }, R"({"v":2.250000})", same},
        {"inexact double", [](blob_buf *b) { blobmsg_add_double(b, "v", 1.0 / 3); }, R"({"v":0.333333})",
         [](blob_buf *b) { blobmsg_add_double(b, "v", 0.333333); }},
        {"string", [](blob_buf *b) { blobmsg_add_string(b, "v", "q\"b\\s\n\x01\xc3\xa9/"); },
         "{\"v\":\"q\\\"b\\\\s\\n\\u0001\xc3\xa9/\"}", same},
        {"null", [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "v", nullptr, 0); }, R"({"v":null})",
         same},
        {"unspec with bytes", [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "v", "xy", 2); },
         R"({"v":null})", [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "v", nullptr, 0); }},
        {"nested containers",
         [](blob_buf *b) {
             void *arr = blobmsg_open_array(b, "arr");
             blobmsg_add_u32(b, nullptr, 1);
             blobmsg_add_string(b, nullptr, "x");
             blobmsg_close_array(b, blobmsg_open_array(b, nullptr));
             void *t = blobmsg_open_table(b, nullptr);
             blobmsg_add_u8(b, "deep", 0);
             blobmsg_close_table(b, t);
             blobmsg_close_array(b, arr);
             blobmsg_close_table(b, blobmsg_open_table(b, "empty"));
         },
         R"({"arr":[1,"x",[],{"deep":false}],"empty":{}})", same},
    };
    for (const Case &c : cases) {
        Buf original;
        c.original(original.get());
        // The compact text is checked first, so a mismatch shows the printed text before any bytes
        // are compared.
        const std::string json = to_json(original.head());
        EXPECT_EQ(json, c.json) << c.what;

        Buf parsed;
        ASSERT_TRUE(blobmsg_add_json_from_string(parsed.get(), json.c_str())) << c.what;
        Buf expected;
        (c.reentered ? c.reentered : c.original)(expected.get());
        // Comparing hex of the root payloads shows the exact bytes that differ in the re-entered
        // types.
        EXPECT_EQ(to_hex(parsed.payload()), to_hex(expected.payload())) << c.what;
    }
}

} // namespace
