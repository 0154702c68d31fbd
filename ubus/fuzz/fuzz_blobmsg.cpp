// Untrusted bytes through every reader of blob/blobmsg: validity checks, policy parsing,
// iteration and JSON rendering; and untrusted text through the JSON reader.
#include <libubox/blobmsg_json.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exact-size copy so that any read past the end is caught.
    std::vector<uint8_t> buf(data, data + size);
    void *payload = buf.empty() ? nullptr : buf.data();

    static const blobmsg_policy policy[] = {
        {"a", BLOBMSG_TYPE_UNSPEC}, {"s", BLOBMSG_TYPE_STRING}, {"i", BLOBMSG_TYPE_INT32},
        {"l", BLOBMSG_TYPE_INT64},  {"b", BLOBMSG_TYPE_BOOL},   {"d", BLOBMSG_TYPE_DOUBLE},
        {"t", BLOBMSG_TYPE_TABLE},  {"r", BLOBMSG_TYPE_ARRAY},  {"c", BLOBMSG_CAST_INT64},
        {"h", BLOBMSG_TYPE_INT16},
    };
    constexpr int n = sizeof(policy) / sizeof(policy[0]);
    blob_attr *tb[n];
    if (blobmsg_parse(policy, n, tb, payload, unsigned(size)) == 0) {
        for (blob_attr *a : tb) {
            if (!a)
                continue;
            if (blobmsg_type(a) == BLOBMSG_TYPE_TABLE || blobmsg_type(a) == BLOBMSG_TYPE_ARRAY) {
                blob_attr *inner[n];
                blobmsg_check_array(a, BLOBMSG_TYPE_UNSPEC);
                blobmsg_parse_attr(policy, n, inner, a);
            }
            (void)blobmsg_cast_s64(a);
        }
    }
    blobmsg_parse_array(policy, n, tb, payload, unsigned(size));

    // Walk the bytes as a list of attributes, rendering each one that passes the check.
    blob_attr *pos;
    size_t rem = size;
    if (payload) {
        __blob_for_each_attr(pos, payload, rem)
        {
            if (!blobmsg_check_attr_len(pos, false, rem))
                continue;
            free(blobmsg_format_json(pos, true));
            free(blobmsg_format_json_indent(pos, false, 0));
            free(blobmsg_format_json_value(pos));
        }
    }
    if (size >= sizeof(blob_attr)) {
        auto *root = reinterpret_cast<blob_attr *>(buf.data());
        static const blob_attr_info info[4] = {
            {BLOB_ATTR_STRING, 0, 0, nullptr},
            {BLOB_ATTR_INT32, 0, 0, nullptr},
            {BLOB_ATTR_NESTED, 0, 0, nullptr},
            {BLOB_ATTR_DOUBLE, 0, 0, nullptr},
        };
        blob_attr *ptb[4];
        blob_parse_untrusted(root, size, ptb, info, 4);
    }

    // The same bytes as JSON text.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (blobmsg_add_json_from_string(&b, text.data()))
        free(blobmsg_format_json(b.head, true));
    blob_buf_free(&b);
    return 0;
}
