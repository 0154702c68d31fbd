// Writes the bus API document from the daemons' registered objects, their method and policy
// tables and the documentation kept beside them (api_doc.h), and checks that the two agree.
#pragma once

#include "apidoc/api_doc.h"

#include <string>
#include <vector>

namespace api_doc
{

// One daemon on the bus.
struct Daemon {
    const char *name;
    // A paragraph: what the daemon is and the shape of its replies.
    const char *about;
    // The objects, in the order the daemon registers them.
    std::span<ubus_object *const> registered;
    // Their documentation, in any order.
    std::span<const Object *const> objects;
    // Every reply code but success; `name` is the code's constant or its reply message.
    std::span<const Code> codes;
    const char *code_name_heading = "name";
    // The handler of the methods that are not built yet (null: every method is built), and
    // what such a method answers.
    ubus_handler_t not_built = nullptr;
    const char *not_built_answer = "";
};

struct Document {
    std::string markdown;
    // Where the tables and their documentation disagree; the document is not to be used then.
    std::vector<std::string> errors;
};

Document render(std::span<const Daemon> daemons);

// The name of a blobmsg policy type as the document writes it.
const char *type_name(int blobmsg_type);

} // namespace api_doc
