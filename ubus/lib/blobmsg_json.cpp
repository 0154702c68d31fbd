// JSON <-> blobmsg: json-c objects appended to a blob_buf, and blobmsg attributes printed
// as JSON text (compact or TAB-indented).

#include "libubox/blobmsg_json.h"

#include <json-c/json.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "growbuf.h"

namespace {

// ---------------------------------------------------------------------------------------
// JSON -> blobmsg

struct JsonPut {
    // Drops json-c's reference when a parsed tree goes out of scope.
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Declared ahead because objects and elements recurse into each other.
bool add_members(blob_buf *b, json_object *obj);

bool add_element(blob_buf *b, const char *name, json_object *obj)
{
    // The JSON type picks the blobmsg type: null becomes an empty UNSPEC value, and a boolean
    // becomes a u8 holding 1 or 0. Recursion depth follows the JSON nesting depth.
    switch (json_object_get_type(obj)) {
    case json_type_null: return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    case json_type_boolean: return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
    case json_type_int: {
        // json-c saturates out-of-range integers at the int64 limits.
        const std::int64_t value = json_object_get_int64(obj);
        // Integers in int32 range are stored as INT32, e.g. -5 becomes the bit pattern 0xFFFFFFFB,
        // while 3000000000 needs INT64.
        if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
            return blobmsg_add_u32(b, name, static_cast<std::uint32_t>(static_cast<std::int32_t>(value))) == 0;
        return blobmsg_add_u64(b, name, static_cast<std::uint64_t>(value)) == 0;
    }
    case json_type_double: return blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
    case json_type_string: return blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
    case json_type_object: {
        void *cookie = blobmsg_open_table(b, name);
        if (!cookie)
            return false;
        const bool ok = add_members(b, obj);
        // The table is closed even when a member failed, so the head returns to the parent. The
        // members added before the failure stay.
        blobmsg_close_table(b, cookie);
        return ok;
    }
    case json_type_array: {
        void *cookie = blobmsg_open_array(b, name);
        if (!cookie)
            return false;
        bool ok = true;
        const std::size_t count = json_object_array_length(obj);
        // Elements are added unnamed, and the loop stops at the first one that fails.
        for (std::size_t i = 0; ok && i < count; ++i)
            ok = add_element(b, nullptr, json_object_array_get_idx(obj, i));
        blobmsg_close_array(b, cookie);
        return ok;
    }
    }
    return false;
}

bool add_members(blob_buf *b, json_object *obj)
{
    // Only a JSON object has members. Any other top-level type adds nothing and fails.
    if (json_object_get_type(obj) != json_type_object)
        return false;
    json_object_iterator it = json_object_iter_begin(obj);
    const json_object_iterator end = json_object_iter_end(obj);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        // Each member's key becomes the attribute name. A failure stops the walk and leaves
        // earlier members in the buffer.
        if (!add_element(b, json_object_iter_peek_name(&it), json_object_iter_peek_value(&it)))
            return false;
    }
    return true;
}

bool add_parsed(blob_buf *b, JsonPtr obj)
{
    // The parsed tree is owned here and released on return. A parse failure or a non-object top
    // level gives false with nothing added.
    return obj && json_object_get_type(obj.get()) == json_type_object && add_members(b, obj.get());
}

// ---------------------------------------------------------------------------------------
// blobmsg -> JSON

constexpr int max_tabs = 16;
constexpr std::size_t hdr_len = sizeof(blob_attr);

// Whether the next child at `pos` fits in the `rem` bytes left of its container.
bool child_fits(const blob_attr *pos, std::size_t rem)
{
    // `rem` is checked before the child's header is read. A padded length of at least a header
    // guarantees each step moves forward.
    return rem >= hdr_len && blob_pad_len(pos) <= rem && blob_pad_len(pos) >= hdr_len;
}

// An attribute whose value area can be located without reading past its raw length.
bool structurally_sound(const blob_attr *attr)
{
    // Confirms that blobmsg_data and blobmsg_data_len of a top-level attribute stay within its raw
    // length before formatting begins.
    const std::size_t raw = blob_raw_len(attr);
    if (raw < hdr_len)
        return false;
    if (!blob_is_extended(attr))
        return true;
    const std::size_t payload = raw - hdr_len;
    if (payload < sizeof(blobmsg_hdr))
        return false;
    const auto namelen = blobmsg_namelen(static_cast<const blobmsg_hdr *>(blob_data(attr)));
    return payload >= static_cast<std::size_t>(blobmsg_hdrlen(namelen));
}

// Text accumulates in `out_`. Open containers sit on `stack_` until `drain` has written all their
// children. The first allocation failure sets `failed_`, which stops the writing and makes `take`
// return nullptr.
class JsonWriter {
public:
    // A negative indent means compact output. Otherwise it is the starting depth, i.e. the tab
    // count of the first level.
    JsonWriter(blobmsg_json_format_t cb, void *priv, int indent)
        : cb_(cb), priv_(priv), indented_(indent >= 0), depth_(indent >= 0 ? indent : 0)
    {
    }

    // The children of `attr` as an object, or as an array if `attr` is a blobmsg array.
    void write_children(const blob_attr *attr)
    {
        // Only an extended attribute with the array id prints as a JSON array. Anything else
        // prints its children as an object.
        const bool array = blob_is_extended(attr) && blob_id(attr) == BLOBMSG_TYPE_ARRAY;
        open(blobmsg_data(attr), blobmsg_data_len(attr), array);
        drain();
    }

    // One attribute, as `"name":value` (or its value alone) or nothing if invalid.
    void write_single(const blob_attr *attr, bool with_name)
    {
        // write_element only opens a container, so `drain` is needed to write its children and
        // close it.
        if (blobmsg_check_attr(attr, false))
            write_element(attr, with_name);
        drain();
    }

    // The text as a malloc'd C string (the caller frees it), or nullptr if memory ran out.
    char *take()
    {
        // On failure the partial text is discarded and freed with the writer.
        if (failed_ || !out_.push_back('\0'))
            return nullptr;
        return out_.take();
    }

private:
    // `pos` is the next child, and `rem` is the bytes left in the container from `pos`. `array`
    // decides whether names are written. `first` suppresses the comma before the first child.
    struct Frame {
        const blob_attr *pos;
        std::size_t rem;
        bool array;
        bool first;
    };

    // Errors are accumulated instead of being checked at each write, and are acted on in `drain`
    // and `take`.
    void put(char c) { failed_ |= !out_.push_back(c); }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(const char *text, std::size_t len) { failed_ |= !out_.append(text, len); }

    void separator()
    {
        if (!indented_)
            return;
        put('\n');
        // The tab count is clamped, e.g. depth 20 gives 16 tabs. In compact mode no whitespace is
        // written.
        const auto tabs = static_cast<std::size_t>(std::clamp(depth_, 0, max_tabs));
        if (char *at = out_.extend(tabs))
            std::memset(at, '\t', tabs);
        else
            failed_ = true;
    }

    void open(const void *children, std::size_t len, bool array)
    {
        put(array ? '[' : '{');
        ++depth_;
        separator();
        // The closing bracket is not written here but by `drain`, once the frame runs out of
        // children.
        failed_ |= !stack_.push_back({static_cast<const blob_attr *>(children), len, array, true});
    }

    void close(bool array)
    {
        --depth_;
        separator();
        put(array ? ']' : '}');
    }

    // Containers are written with an explicit stack so that hostile nesting depth cannot
    // exhaust the call stack.
    void drain()
    {
        while (!stack_.empty() && !failed_) {
            // A container ends when its next child no longer fits. It is then popped and closed,
            // and its parent continues.
            Frame &frame = stack_.back();
            if (!child_fits(frame.pos, frame.rem)) {
                const bool array = frame.array;
                stack_.pop_back();
                close(array);
                continue;
            }
            // The fields are copied and the frame advanced before writing, because write_element
            // may push a frame and reallocate `stack_`, invalidating `frame`.
            const blob_attr *child = frame.pos;
            const std::size_t bound = frame.rem;
            const bool array = frame.array;
            const bool first = frame.first;
            frame.rem -= blob_pad_len(child);
            frame.pos = blob_next(child);
            frame.first = false;

            if (!first) {
                put(',');
                separator();
            }
            // The child is validated against `bound`, the bytes left in its container, so a child
            // claiming more than its parent holds is not written.
            if (blobmsg_check_attr_len(child, false, bound))
                write_element(child, !array); // may push a frame
        }
    }

    void write_element(const blob_attr *attr, bool with_name)
    {
        // Names are written only inside objects and only when non-empty.
        if (with_name && blob_is_extended(attr)) {
            const char *name = blobmsg_name(attr);
            if (*name) {
                write_string(name);
                put(indented_ ? ": " : ":");
            }
        }
        if (cb_) {
            // The callback's text replaces the built-in rendering verbatim. A null return falls
            // back to the switch below.
            if (const char *text = cb_(priv_, const_cast<blob_attr *>(attr))) {
                put(text);
                return;
            }
        }

        const void *data = blobmsg_data(attr);
        switch (blob_id(attr)) {
        case BLOBMSG_TYPE_UNSPEC: put("null"); break;
        // INT8 values are printed as JSON booleans.
        case BLOBMSG_TYPE_INT8: put(*static_cast<const std::uint8_t *>(data) ? "true" : "false"); break;
        // The big-endian value is reinterpreted as signed, so 0xFFFF prints as -1.
        case BLOBMSG_TYPE_INT16: write_int(static_cast<std::int16_t>(ubox_load_be16(data))); break;
        case BLOBMSG_TYPE_INT32: write_int(static_cast<std::int32_t>(ubox_load_be32(data))); break;
        case BLOBMSG_TYPE_INT64: write_int(static_cast<std::int64_t>(ubox_load_be64(data))); break;
        case BLOBMSG_TYPE_DOUBLE: {
            const std::uint64_t bits = ubox_load_be64(data);
            double value;
            std::memcpy(&value, &bits, sizeof(value));
            char text[512];
            // "%lf" prints six decimals, e.g. 1.5 gives "1.500000". The 512-byte buffer leaves
            // room for the integer digits of values near 1e308.
            std::snprintf(text, sizeof(text), "%lf", value);
            put(text);
            break;
        }
        case BLOBMSG_TYPE_STRING: write_string(static_cast<const char *>(data)); break;
        case BLOBMSG_TYPE_ARRAY:
        case BLOBMSG_TYPE_TABLE:
            open(data, blobmsg_data_len(attr), blob_id(attr) == BLOBMSG_TYPE_ARRAY);
            break;
        // Unknown ids write no value, although a name already written stays.
        default: break;
        }
    }

    void write_int(std::int64_t value)
    {
        // 24 bytes hold the longest int64, -9223372036854775808, which is 20 characters.
        char text[24];
        const auto result = std::to_chars(text, text + sizeof(text), value);
        put(text, static_cast<std::size_t>(result.ptr - text));
    }

    void write_string(const char *str)
    {
        put('"');
        for (const char *p = str; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            switch (c) {
            case '"': put("\\\""); break;
            case '\\': put("\\\\"); break;
            case '\b': put("\\b"); break;
            case '\n': put("\\n"); break;
            case '\t': put("\\t"); break;
            case '\r': put("\\r"); break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof(esc), "\\u%04x", c);
                    put(esc);
                } else {
                    put(static_cast<char>(c));
                }
            }
        }
        put('"');
    }

    blobmsg_json_format_t cb_;
    void *priv_;
    bool indented_;
    int depth_;
    bool failed_ = false;
    ubox::detail::GrowBuf<char> out_;
    ubox::detail::GrowBuf<Frame> stack_;
};

template <typename Fn>
char *format(Fn &&write, blobmsg_json_format_t cb, void *priv, int indent)
{
    JsonWriter writer(cb, priv, indent);
    write(writer);
    return writer.take();
}

} // namespace

bool blobmsg_add_object(blob_buf *b, json_object *obj)
{
    return add_members(b, obj);
}

bool blobmsg_add_json_element(blob_buf *b, const char *name, json_object *obj)
{
    return add_element(b, name, obj);
}

bool blobmsg_add_json_from_string(blob_buf *b, const char *str)
{
    // A null string or a parse failure gives false and adds nothing.
    return str && add_parsed(b, JsonPtr(json_tokener_parse(str)));
}

bool blobmsg_add_json_from_file(blob_buf *b, const char *file)
{
    return file && add_parsed(b, JsonPtr(json_object_from_file(file)));
}

char *blobmsg_format_json_with_cb(blob_attr *attr, bool list, blobmsg_json_format_t cb, void *priv, int indent)
{
    if (!attr || !structurally_sound(attr))
        return nullptr;
    return format(
        [&](JsonWriter &w) {
            // With `list`, the attribute's own name is not written; only its children appear, as
            // an object or an array.
            if (list)
                w.write_children(attr);
            else
                w.write_single(attr, true);
        },
        cb, priv, indent);
}

char *blobmsg_format_json_value_with_cb(blob_attr *attr, blobmsg_json_format_t cb, void *priv, int indent)
{
    if (!attr || !structurally_sound(attr))
        return nullptr;
    return format([&](JsonWriter &w) { w.write_single(attr, false); }, cb, priv, indent);
}
