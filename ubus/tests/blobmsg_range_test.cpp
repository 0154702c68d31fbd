// blobmsg with type numbers beyond the enumerators (as C callers may pass them) and the
// positional parse of arrays, as the public library accepts them.
#include "blobmsg_range_c.h"
#include "bus_fixture.h"

#include <libubox/blobmsg_json.h>

#include <climits>
#include <string>

using namespace bustest;

namespace {

// Owns a blob_buf whose root holds what `fill` added.
struct Msg {
    // Zero-initialised so that blob_buf_init starts from an empty buffer rather than from garbage
    // pointers.
    blob_buf b{};
    // The comma operator makes fill run only after the buffer is initialised.
    explicit Msg(void (*fill)(blob_buf *)) { blob_buf_init(&b, 0), fill(&b); }
    ~Msg() { blob_buf_free(&b); }
    // The root attribute. Its payload holds the members that fill added, which is what blob_data
    // and blob_len walk.
    blob_attr *root() const { return b.head; }
    // The first member (an array or table under test).
    blob_attr *first() const { return static_cast<blob_attr *>(blob_data(b.head)); }
};

// Of these numbers, only BLOBMSG_CAST_INT64 matches the int32 member in the test below. The others
// include negative values, 8-bit boundaries and INT_MAX.
const int kOutOfRange[] = {BLOBMSG_CAST_INT64, 10, 15, 16, 100, 127, 128, 200, 255, 1000, -1,
                          INT_MAX};

} // namespace

TEST(BlobmsgTypes, PoliciesAndChecksTakeAnyTypeNumberFromC)
{
    Msg msg([](blob_buf *b) { blobmsg_add_u32(b, "a", 5); });
    // An array "list" with one unnamed int32 member; arr.first() returns that array attribute.
    Msg arr([](blob_buf *b) {
        void *c = blobmsg_open_array(b, "list");
        blobmsg_add_u32(b, nullptr, 5);
        blobmsg_close_array(b, c);
    });
    for (int type : kOutOfRange) {
        SCOPED_TRACE("type " + std::to_string(type));
        const bool any_int = type == BLOBMSG_CAST_INT64;
        int found = -1;
        // The parse succeeds whether or not the type matches. Only the found flag differs between
        // types.
        EXPECT_EQ(c_parse_typed(type, msg.root(), &found), 0);
        EXPECT_EQ(found, any_int);
        EXPECT_EQ(c_parse_array_typed(type, arr.first(), &found), 0);
        EXPECT_EQ(found, any_int);
        // Members must have exactly that type: none has.
        EXPECT_EQ(c_check_array_typed(arr.first(), type), -1);
        // The length passed is the array's whole padded size, so only the type number can make the
        // check fail.
        EXPECT_EQ(c_check_array_len_typed(arr.first(), type, blob_pad_len(arr.first())), -1);
    }
}

// Casting an out-of-range number to the enum in C++ keeps the number unchanged, as the check on
// p.type shows. The string member matches none of these types, including BLOBMSG_CAST_INT64, so
// the slot stays empty.
TEST(BlobmsgTypes, TypeNumbersBeyondTheEnumeratorsAreValuesInCxxToo)
{
    Msg msg([](blob_buf *b) { blobmsg_add_string(b, "a", "x"); });
    for (int type : kOutOfRange) {
        blobmsg_policy p = {"a", static_cast<enum blobmsg_type>(type)};
        blob_attr *tb;
        EXPECT_EQ(blobmsg_parse(&p, 1, &tb, blob_data(msg.root()), unsigned(blob_len(msg.root()))),
                  0);
        EXPECT_EQ(tb, nullptr) << type;
        EXPECT_EQ(int(p.type), type);
    }
}

struct ArrayCase {
    const char *what;
    // Filled from blobmsg_format_json_value. "(none)" is returned for an empty slot and
    // "(invalid)" when formatting yields nothing; the string is malloc'd and freed here.
    void (*fill)(blob_buf *); // builds the array "list" (or plain members) in the root
    bool plain;               // parse the root's members instead of the array's
    blobmsg_policy policy[2];
    int rc;
    const char *slots[2]; // JSON of each slot's value, nullptr = empty
};

std::string value_json(blob_attr *a)
{
    if (!a)
        return "(none)";
    char *s = blobmsg_format_json_value(a);
    std::string r = s ? s : "(invalid)";
    free(s);
    return r;
}

TEST(BlobmsgParseArray, AcceptsWhatThePublicLibraryAccepts)
{
    const ArrayCase cases[] = {
        {"an empty array fills nothing and is no error",
         [](blob_buf *b) { blobmsg_close_array(b, blobmsg_open_array(b, "list")); }, false,
         {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_STRING}}, 0, {nullptr, nullptr}},
        {"names in the policy are ignored: the match is by position and type",
         [](blob_buf *b) {
             void *c = blobmsg_open_array(b, "list");
             blobmsg_add_u32(b, nullptr, 5);
             blobmsg_add_string(b, nullptr, "x");
             blobmsg_close_array(b, c);
         },
         false,
         {{"first", BLOBMSG_TYPE_INT32}, {"second", BLOBMSG_TYPE_STRING}},
         0,
         {"5", "\"x\""}},
        {"named members of an array are taken by position",
         [](blob_buf *b) {
             void *c = blobmsg_open_array(b, "list");
             blobmsg_add_string(b, "n1", "y");
             blobmsg_add_u32(b, "n2", 7);
             blobmsg_close_array(b, c);
         },
         false, {{"n2", BLOBMSG_TYPE_STRING}, {"n1", BLOBMSG_TYPE_INT32}}, 0, {"\"y\"", "7"}},
        {"members of other types are skipped, even invalid ones",
         [](blob_buf *b) {
             void *c = blobmsg_open_array(b, "list");
             // An INT32 member with a 3-byte payload does not have an int32's length. It is
             // skipped without being checked because slot 0 wants a string. The policy index only
             // advances on a match, so the later string still fills slot 0 and slot 1 stays empty.
             blobmsg_add_field(b, BLOBMSG_TYPE_INT32, nullptr, "abc", 3); // 3-byte int32
             blobmsg_add_string(b, nullptr, "x");
             blobmsg_close_array(b, c);
         },
         false,
         {{nullptr, BLOBMSG_TYPE_STRING}, {nullptr, BLOBMSG_TYPE_INT32}},
         0,
         {"\"x\"", nullptr}},
        {"an invalid member of the wanted type is an error",
         [](blob_buf *b) {
             void *c = blobmsg_open_array(b, "list");
             // The string has no NUL terminator, so it fails the check. Because its type matches
             // the slot, the whole parse returns -1.
             blobmsg_add_field(b, BLOBMSG_TYPE_STRING, nullptr, "ab", 2); // no terminator
             blobmsg_close_array(b, c);
         },
         false,
         {{nullptr, BLOBMSG_TYPE_STRING}, {nullptr, BLOBMSG_TYPE_INT32}},
         -1,
         {nullptr, nullptr}},
        {"plain attributes without a name header",
         [](blob_buf *b) {
             // blob_put_* writes attributes without a blobmsg name header, so this case parses the
             // root's members with blob_data and blob_len. The UNSPEC policy in slot 1 accepts the
             // string.
             blob_put_u32(b, BLOBMSG_TYPE_INT32, 7);
             blob_put_string(b, BLOBMSG_TYPE_STRING, "p");
         },
         true, {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_UNSPEC}}, 0, {"7", "\"p\""}},
        {"fewer members than policies",
         [](blob_buf *b) {
             void *c = blobmsg_open_array(b, "list");
             blobmsg_add_u32(b, nullptr, 5);
             blobmsg_close_array(b, c);
         },
         false, {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_STRING}}, 0, {"5", nullptr}},
    };
    for (const ArrayCase &c : cases) {
        SCOPED_TRACE(c.what);
        Msg m(c.fill);
        // Each slot is preset to a non-null pointer, so a slot that should be empty proves the
        // parse cleared it.
        blob_attr *tb[2] = {m.root(), m.root()}; // cleared by the parse
        blob_attr *within = c.plain ? m.root() : m.first();
        // Plain attributes have no name header, so the plain case must use the blob_ accessors
        // rather than the blobmsg_ ones.
        void *data = c.plain ? blob_data(within) : blobmsg_data(within);
        size_t len = c.plain ? blob_len(within) : blobmsg_len(within);
        int rc = blobmsg_parse_array(c.policy, 2, tb, data, unsigned(len));
        EXPECT_EQ(rc, c.rc);
        // After an error, the slot contents are not compared.
        if (rc != 0)
            continue;
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(value_json(tb[i]), c.slots[i] ? c.slots[i] : "(none)") << "slot " << i;
    }
}

// The signature of a method with more argument policies than its mask has bits, one of them of
// a type number no enumerator names: the masked entries are announced, with that number.
TEST_F(BusTest, SignatureOfAWideMaskedPolicy)
{
    ubus_context *ctx = connect();
    ASSERT_EQ(c_add_wide_object(ctx), 0);
    std::string sig;
    ASSERT_EQ(ubus_lookup(
                  ctx, "wide",
                  [](ubus_context *, ubus_object_data *o, void *priv) {
                      // The callback copies the JSON of the object's signature into the
                      // std::string passed as priv, and an empty string when formatting fails.
                      char *s = blobmsg_format_json(o->signature, true);
                      *static_cast<std::string *>(priv) = s ? s : "";
                      free(s);
                  },
                  &sig),
              0);
    // Only the masked entries p0, p5 and p31 appear. 5 is BLOBMSG_TYPE_INT32, and p5 keeps the raw
    // number 200.
    EXPECT_EQ(sig, R"({"m":{"p0":5,"p5":200,"p31":5}})");
}
