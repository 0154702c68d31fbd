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
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// JSON -> blobmsg

struct JsonPut {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

bool add_members(blob_buf *b, json_object *obj);

bool add_element(blob_buf *b, const char *name, json_object *obj)
{
    switch (json_object_get_type(obj)) {
    case json_type_null: return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    case json_type_boolean: return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
    case json_type_int: {
        // json-c saturates out-of-range integers at the int64 limits.
        const std::int64_t value = json_object_get_int64(obj);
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
        blobmsg_close_table(b, cookie);
        return ok;
    }
    case json_type_array: {
        void *cookie = blobmsg_open_array(b, name);
        if (!cookie)
            return false;
        bool ok = true;
        const std::size_t count = json_object_array_length(obj);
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
    if (json_object_get_type(obj) != json_type_object)
        return false;
    json_object_iterator it = json_object_iter_begin(obj);
    const json_object_iterator end = json_object_iter_end(obj);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        if (!add_element(b, json_object_iter_peek_name(&it), json_object_iter_peek_value(&it)))
            return false;
    }
    return true;
}

bool add_parsed(blob_buf *b, JsonPtr obj)
{
    return obj && json_object_get_type(obj.get()) == json_type_object && add_members(b, obj.get());
}

// ---------------------------------------------------------------------------------------
// blobmsg -> JSON

constexpr int max_tabs = 16;
constexpr std::size_t hdr_len = sizeof(blob_attr);

// Whether the next child at `pos` fits in the `rem` bytes left of its container.
bool child_fits(const blob_attr *pos, std::size_t rem)
{
    return rem >= hdr_len && blob_pad_len(pos) <= rem && blob_pad_len(pos) >= hdr_len;
}

// An attribute whose value area can be located without reading past its raw length.
bool structurally_sound(const blob_attr *attr)
{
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

class JsonWriter {
public:
    JsonWriter(blobmsg_json_format_t cb, void *priv, int indent)
        : cb_(cb), priv_(priv), indented_(indent >= 0), depth_(indent >= 0 ? indent : 0)
    {
    }

    // The children of `attr` as an object, or as an array if `attr` is a blobmsg array.
    void write_children(const blob_attr *attr)
    {
        const bool array = blob_is_extended(attr) && blob_id(attr) == BLOBMSG_TYPE_ARRAY;
        open(blobmsg_data(attr), blobmsg_data_len(attr), array);
        drain();
    }

    // One attribute, as `"name":value` (or its value alone) or nothing if invalid.
    void write_single(const blob_attr *attr, bool with_name)
    {
        if (blobmsg_check_attr(attr, false))
            write_element(attr, with_name);
        drain();
    }

    const std::string &text() const { return out_; }

private:
    struct Frame {
        const blob_attr *pos;
        std::size_t rem;
        bool array;
        bool first;
    };

    void separator()
    {
        if (!indented_)
            return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(std::clamp(depth_, 0, max_tabs)), '\t');
    }

    void open(const void *children, std::size_t len, bool array)
    {
        out_ += array ? '[' : '{';
        ++depth_;
        separator();
        stack_.push_back({static_cast<const blob_attr *>(children), len, array, true});
    }

    void close(bool array)
    {
        --depth_;
        separator();
        out_ += array ? ']' : '}';
    }

    // Containers are written with an explicit stack so that hostile nesting depth cannot
    // exhaust the call stack.
    void drain()
    {
        while (!stack_.empty()) {
            Frame &frame = stack_.back();
            if (!child_fits(frame.pos, frame.rem)) {
                const bool array = frame.array;
                stack_.pop_back();
                close(array);
                continue;
            }
            const blob_attr *child = frame.pos;
            const std::size_t bound = frame.rem;
            const bool array = frame.array;
            const bool first = frame.first;
            frame.rem -= blob_pad_len(child);
            frame.pos = blob_next(child);
            frame.first = false;

            if (!first) {
                out_ += ',';
                separator();
            }
            if (blobmsg_check_attr_len(child, false, bound))
                write_element(child, !array); // may push a frame
        }
    }

    void write_element(const blob_attr *attr, bool with_name)
    {
        if (with_name && blob_is_extended(attr)) {
            const char *name = blobmsg_name(attr);
            if (*name) {
                write_string(name);
                out_ += indented_ ? ": " : ":";
            }
        }
        if (cb_) {
            if (const char *text = cb_(priv_, const_cast<blob_attr *>(attr))) {
                out_ += text;
                return;
            }
        }

        const void *data = blobmsg_data(attr);
        switch (blob_id(attr)) {
        case BLOBMSG_TYPE_UNSPEC: out_ += "null"; break;
        case BLOBMSG_TYPE_INT8: out_ += *static_cast<const std::uint8_t *>(data) ? "true" : "false"; break;
        case BLOBMSG_TYPE_INT16: write_int(static_cast<std::int16_t>(ubox_load_be16(data))); break;
        case BLOBMSG_TYPE_INT32: write_int(static_cast<std::int32_t>(ubox_load_be32(data))); break;
        case BLOBMSG_TYPE_INT64: write_int(static_cast<std::int64_t>(ubox_load_be64(data))); break;
        case BLOBMSG_TYPE_DOUBLE: {
            const std::uint64_t bits = ubox_load_be64(data);
            double value;
            std::memcpy(&value, &bits, sizeof(value));
            char text[512];
            std::snprintf(text, sizeof(text), "%lf", value);
            out_ += text;
            break;
        }
        case BLOBMSG_TYPE_STRING: write_string(static_cast<const char *>(data)); break;
        case BLOBMSG_TYPE_ARRAY:
        case BLOBMSG_TYPE_TABLE:
            open(data, blobmsg_data_len(attr), blob_id(attr) == BLOBMSG_TYPE_ARRAY);
            break;
        default: break;
        }
    }

    void write_int(std::int64_t value)
    {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof(text), value);
        out_.append(text, result.ptr);
    }

    void write_string(const char *str)
    {
        out_ += '"';
        for (const char *p = str; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\n': out_ += "\\n"; break;
            case '\t': out_ += "\\t"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof(esc), "\\u%04x", c);
                    out_ += esc;
                } else {
                    out_ += static_cast<char>(c);
                }
            }
        }
        out_ += '"';
    }

    blobmsg_json_format_t cb_;
    void *priv_;
    bool indented_;
    int depth_;
    std::string out_;
    std::vector<Frame> stack_;
};

char *to_malloced(const std::string &text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

template <typename Fn>
char *format(Fn &&write, blobmsg_json_format_t cb, void *priv, int indent)
{
    try {
        JsonWriter writer(cb, priv, indent);
        write(writer);
        return to_malloced(writer.text());
    } catch (...) {
        return nullptr;
    }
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
