// The API document writer over a small daemon of its own: what it takes from the method and
// policy tables, how it marks methods not built yet, and every disagreement between a table and
// its documentation that it refuses.
#include "apidoc/render.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Counts as built because `is_built` compares handler addresses: any handler other than
// `daemon.not_built` is built, whatever it returns.
int built_handler(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
    return 0;
}

// Its address is what `daemon.not_built` holds, so `lamp.set` is the one method marked not built.
// `render` never calls it; the "not built" text comes from `not_built_answer`.
int not_built_handler(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
    return UBUS_STATUS_NOT_SUPPORTED;
}

// One daemon with one object: "lamp.get" (built, no arguments) and "lamp.set" (not built; a
// bool, a string and a table whose members have a policy of their own).
struct Fixture {
    // Row order of the argument table follows this array. `BLOBMSG_TYPE_BOOL` is the INT8 type in
    // blobmsg, so `enable` is written as "bool (int8)".
    blobmsg_policy set_policy[3] = {
        {"enable", BLOBMSG_TYPE_BOOL},
        {"name", BLOBMSG_TYPE_STRING},
        {"colour", BLOBMSG_TYPE_TABLE},
    };
    blobmsg_policy colour_policy[2] = {
        {"red", BLOBMSG_TYPE_INT32},
        {"blue", BLOBMSG_TYPE_INT32},
    };
    // `UBUS_METHOD` sizes the policy from the array, so `n_policy` is 3. `UBUS_METHOD_NOARG`
    // leaves no policy, which gives "Arguments: none." for `lamp.get`.
    ubus_method methods[2] = {
        UBUS_METHOD_NOARG("lamp.get", built_handler),
        UBUS_METHOD("lamp.set", not_built_handler, set_policy),
    };
    // Left zeroed here and filled in by the constructor, which points it at this instance's own
    // `methods`.
    ubus_object object{};
    ubus_object *registered[1] = {&object};

    // Codes are ascending and the remaining entries stay 0, ending the list. `lamp.set` must begin
    // with "Will " because its handler is the not-built one.
    api_doc::Method docs[2] = {
        {.name = "lamp.get",
         .does = "Reads the lamp.",
         .reply = "`data` { `on` bool }.",
         .errors = {201}},
        {.name = "lamp.set",
         .does = "Will switch the lamp.",
         .required = "enable",
         .args = "`name` is the lamp's.",
         .reply = "plain.",
         .errors = {201, 202},
         .nested = {.member = "colour", .policy = colour_policy, .required = "red"}},
    };
    // `render` pairs this documentation with a registered object by pointer equality on `&object`,
    // not by name.
    api_doc::Object object_doc{&object, "A lamp.", docs};
    const api_doc::Object *object_docs[1] = {&object_doc};
    api_doc::Code codes[2] = {{201, "ERR_VALUE", "invalid value"},
                              {202, "ERR_MISSING", "missing argument"}};
    // Zeroed here; the constructor sets every field the writer reads, and `code_name_heading`
    // keeps its default "name".
    api_doc::Daemon daemon{};

    // Copies are forbidden because the members point into this instance's own arrays
    // (`object.methods`, `registered`, the spans). A copy would still point at the original.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    Fixture()
    {
        object.name = "lamp";
        object.methods = methods;
        object.n_methods = 2;
        daemon.name = "lampd";
        daemon.about = "The lamp daemon.";
        daemon.registered = registered;
        daemon.objects = object_docs;
        daemon.codes = codes;
        daemon.not_built = not_built_handler;
        daemon.not_built_answer = "It answers status 8.";
    }

    // Renders a span of exactly this one daemon.
    api_doc::Document render() const { return api_doc::render({&daemon, 1}); }
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(ApiDocRender, TablesThatAgreeWithTheirDocumentationGiveNoErrors)
{
    const Fixture f;
    EXPECT_TRUE(f.render().errors.empty());
}

TEST(ApiDocRender, ArgumentsComeFromThePolicyAndRequiredOnesAreMarked)
{
    // The temporary fixture lives until the end of the full expression, by which time `markdown`
    // has been copied out.
    const std::string md = Fixture().render().markdown;
    EXPECT_TRUE(has(md, "| `enable` | bool (int8) | yes |\n")) << md;
    // An argument that is not required gets an empty cell, hence two spaces between the bars.
    EXPECT_TRUE(has(md, "| `name` | string |  |\n")) << md;
    EXPECT_TRUE(has(md, "| `colour` | table |  |\n")) << md;
    EXPECT_TRUE(has(md, "Members of `colour`:\n\n| member | type | required |\n")) << md;
    EXPECT_TRUE(has(md, "| `red` | int32 | yes |\n| `blue` | int32 |  |\n")) << md;
    EXPECT_TRUE(has(md, "#### `lamp` lamp.get\n\nReads the lamp.\n\nArguments: none.\n")) << md;
    EXPECT_TRUE(has(md, "`name` is the lamp's.\n")) << md;
}

TEST(ApiDocRender, OnlyMethodsWithTheNotBuiltHandlerAreMarkedNotBuilt)
{
    const std::string md = Fixture().render().markdown;
    EXPECT_TRUE(has(md, "#### `lamp` lamp.set\n\n**Not built yet.** It answers status 8.\n\n"
                        "Will switch the lamp.\n"))
        << md;
    EXPECT_TRUE(has(md, "Reply, once built: plain.\n")) << md;
    EXPECT_TRUE(has(md, "Error codes, once built: `201` invalid value; `202` missing argument.\n"))
        << md;
    EXPECT_TRUE(has(md, "| lamp.set | not yet | Will switch the lamp. |\n")) << md;

    EXPECT_TRUE(has(md, "| lamp.get | yes | Reads the lamp. |\n")) << md;
    EXPECT_TRUE(has(md, "Reply: `data` { `on` bool }.\n\nError codes: `201` invalid value.\n"))
        << md;
    // Equal first and last positions mean the marker appears once at most; the test above shows it
    // appears at all, so exactly once.
    EXPECT_EQ(md.find("**Not built yet.**"), md.rfind("**Not built yet.**")) << md;
    // Two methods in the table, one of them with the not-built handler.
    EXPECT_TRUE(has(md, "| lampd | `lamp` | 2 | 1 |\n")) << md;
}

TEST(ApiDocRender, ADaemonWithoutANotBuiltHandlerHasEveryMethodBuilt)
{
    Fixture f;
    // With no not-built handler every method counts as built. `lamp.set` then needs a line without
    // "Will ", or `check_method` would report it.
    f.daemon.not_built = nullptr;
    f.docs[1].does = "Switches the lamp.";
    const api_doc::Document doc = f.render();
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_FALSE(has(doc.markdown, "Not built yet")) << doc.markdown;
    EXPECT_TRUE(has(doc.markdown, "| lampd | `lamp` | 2 | 0 |\n")) << doc.markdown;
}

TEST(ApiDocRender, TheReplyCodesOfTheDaemonAreListed)
{
    const std::string md = Fixture().render().markdown;
    // The middle column heading is the default `code_name_heading`; codes are listed in the order
    // of `daemon.codes`.
    EXPECT_TRUE(
        has(md, "| code | name | meaning |\n| ---: | --- | --- |\n"
                "| 201 | ERR_VALUE | invalid value |\n| 202 | ERR_MISSING | missing argument |\n"))
        << md;
}

// One altered fixture and a piece of the error message it must produce.
struct Disagreement {
    const char *what;
    std::function<void(Fixture &)> change;
    const char *error;
};

TEST(ApiDocRender, EveryDisagreementBetweenATableAndItsDocumentationIsReported)
{
    const Disagreement cases[] = {
        {"a method without documentation",
         [](Fixture &f) {
             // Leaves only `lamp.get` documented, so `lamp.set` in the table has no entry.
             f.object_doc.methods = {f.docs, 1};
         },
         "lampd: object `lamp` method `lamp.set`: no documentation beside its table entry"},
        {"documentation of a method that is not in the table",
         [](Fixture &f) { f.object.n_methods = 1; },
         "method `lamp.set`: documented but not in the method table"},
        {"a method documented twice", [](Fixture &f) { f.docs[1].name = "lamp.get"; },
         "method `lamp.get`: documented twice"},
        {"a required argument the policy does not have",
         [](Fixture &f) { f.docs[1].required = "enable colour lamp"; },
         "method `lamp.set`: required argument `lamp` is not in its policy"},
        {"a required member the nested policy does not have",
         [](Fixture &f) { f.docs[1].nested.required = "green"; },
         "required member `green` is not in the policy of `colour`"},
        {"nested members of an argument that is no table",
         [](Fixture &f) { f.docs[1].nested.member = "name"; },
         "`name` is no table argument of its policy"},
        {"an error code the daemon does not have", [](Fixture &f) { f.docs[0].errors[1] = 999; },
         "method `lamp.get`: error code 999 is none of lampd's codes"},
        {"error codes out of order",
         [](Fixture &f) {
             // Both codes are the daemon's own, so the only fault is the order: 202 is followed by
             // 201, which is not greater.
             f.docs[1].errors[0] = 202;
             f.docs[1].errors[1] = 201;
         },
         "method `lamp.set`: error codes not in ascending order"},
        {"nothing said about what it does", [](Fixture &f) { f.docs[0].does = ""; },
         "method `lamp.get`: says nothing about what it does"},
        {"a line about it that would break the tables",
         [](Fixture &f) { f.docs[0].does = "Reads | the lamp."; }, "has '|' or a line break"},
        {"a method not built yet told as if it were",
         [](Fixture &f) { f.docs[1].does = "Switches the lamp."; },
         "method `lamp.set`: not built yet, but its line does not begin with \"Will \""},
        {"a built method told as if it were not",
         [](Fixture &f) { f.methods[1].handler = built_handler; },
         "method `lamp.set`: built, but its line says what it will do"},
        {"a registered object without documentation", [](Fixture &f) { f.daemon.objects = {}; },
         "lampd: object `lamp`: registered without documentation"},
        {"documentation of an object that is not registered",
         [](Fixture &f) { f.daemon.registered = {}; },
         "lampd: documentation of an object that is not registered: `lamp`"},
    };
    // Each case builds a fresh fixture, so changes never accumulate. Other errors may be reported
    // too, but one of them must contain the expected text as a substring.
    for (const Disagreement &c : cases) {
        Fixture f;
        c.change(f);
        const api_doc::Document doc = f.render();
        bool found = false;
        for (const std::string &e : doc.errors) found = found || has(e, c.error);
        EXPECT_TRUE(found) << c.what << ": expected \"" << c.error << "\" among "
                           << doc.errors.size() << " error(s)"
                           << (doc.errors.empty() ? std::string{} : ", first: " + doc.errors[0]);
    }
}

TEST(ApiDocRender, PolicyTypesByName)
{
    const struct {
        int type;
        const char *name;
    } cases[] = {
        {BLOBMSG_TYPE_ARRAY, "array"},      {BLOBMSG_TYPE_TABLE, "table"},
        {BLOBMSG_TYPE_STRING, "string"},    {BLOBMSG_TYPE_INT64, "int64"},
        {BLOBMSG_TYPE_INT32, "int32"},      {BLOBMSG_TYPE_INT16, "int16"},
        {BLOBMSG_TYPE_BOOL, "bool (int8)"}, {BLOBMSG_TYPE_DOUBLE, "double"},
        {BLOBMSG_TYPE_UNSPEC, "any"},
    };
    // `BLOBMSG_TYPE_UNSPEC` has no case of its own in `type_name` and falls to the default "any".
    for (const auto &c : cases) EXPECT_STREQ(api_doc::type_name(c.type), c.name) << c.type;
}

} // namespace
