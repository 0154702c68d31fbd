// The documentation of the bus API, kept in the daemons' sources beside each object's method
// table and compiled only when API_DOC is defined: by the host tool that writes docs/api.md
// (docs/apidoc). The daemons are built without it, so none of this text reaches the router.
//
// Argument names and types are not repeated here: the tool reads them from the method and
// policy tables themselves, and whether a method is built from its handler.
#pragma once

#include <libubus.h>

#include <span>

namespace api_doc
{

// A table argument whose members the handler parses with a policy of its own.
struct Nested {
    const char *member = nullptr; // the argument (of type table) in the method's policy
    std::span<const blobmsg_policy> policy;
    const char *required = ""; // members that must be present, blank-separated
};

// One method, keyed by its name in the object's method table.
struct Method {
    const char *name;
    // One line: what the method does; for a method not built yet, what it will do.
    const char *does;
    // Arguments of the method's policy that must be present, blank-separated.
    const char *required = "";
    // What the policy does not tell: conditional arguments, members of tables and arrays.
    const char *args = "";
    // The reply's fields (the daemon's reply convention says what every reply carries).
    const char *reply = "";
    // The codes other than success that a reply can carry, ascending, ended by 0.
    int errors[16] = {};
    Nested nested = {};
};

// One bus object: a line about it and the documentation of its methods.
struct Object {
    const ubus_object *object;
    const char *about;
    std::span<const Method> methods;
};

// One reply code and what it means.
struct Code {
    int code;
    const char *name;
    const char *meaning;
};

} // namespace api_doc
