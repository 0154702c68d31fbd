// Repeat-day texts, the time-of-day check and the feature-support table.
#include "system/system_helpers.h"

#include "core/kit_log.h"

#include <libubox/blobmsg_json.h>
#include <json-c/json.h>

#include <kit/schedule_text.hpp>

#include <span>

extern "C" {

// The span passes the caller's full size, so kit::repeat_days_to_text alone decides whether the
// text fits, and its false result becomes -1 here.
int mgmtd_repeat_day_to_string(uint8_t mask, char *buffer, size_t size)
{
    if (buffer == nullptr)
        return -1;
    if (!kit::repeat_days_to_text(mask, std::span<char>(buffer, size))) {
        MGMTD_KIT_LOG(3, "No enough space to store the repeat day string!");
        return -1;
    }
    return 0;
}

int mgmtd_repeat_day_string_to_bin(const char *text, uint8_t *mask)
{
    if (text == nullptr || mask == nullptr)
        return -1;
    // The text is read with NumberRule::Leading. On failure, bad_day carries the rejected number
    // only into the log line.
    const kit::RepeatDays days = kit::repeat_days_from_text(text, kit::NumberRule::Leading);
    if (!days.ok) {
        MGMTD_ERR("the day(%d) out of the range [0-6]!", days.bad_day);
        return -1;
    }
    *mask = days.mask;
    return 0;
}

int time_of_day_check(const char *text)
{
    if (text == nullptr)
        return -1;
    return kit::time_of_day_from_text(text, 23, kit::NumberRule::Leading).ok ? 0 : -1;
}

void mgmtd_system_featuresupport_add(struct blob_buf *buf, const char *json_text)
{
    if (buf == nullptr)
        return;
    // The table is opened before any parsing, so featureSupport is present in every reply. Each
    // open must stay paired with the close below on the same buf.
    void *table = blobmsg_open_table(buf, "featureSupport");
    if (json_text != nullptr) {
        json_object *obj = json_tokener_parse(json_text);
        // Only a JSON object is merged, so its members become members of featureSupport. A parsed
        // array or scalar is dropped.
        if (obj != nullptr && json_object_is_type(obj, json_type_object))
            blobmsg_add_object(buf, obj);
        // json_tokener_parse returns a new reference. It is released here whether or not the
        // object was added, because blobmsg_add_object has already written its data into buf.
        if (obj != nullptr)
            json_object_put(obj);
    }
    blobmsg_close_table(buf, table);
}

} // extern "C"
