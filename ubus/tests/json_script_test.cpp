// json_script: commands with variable substitution, the built-in expressions and commands,
// includes, errors and the optional callbacks. Scripts are written as JSON.
#include "libubox/json_script.h"
#include "libubox/blobmsg_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

struct Runner;

/* Callbacks find their Runner through this standard-layout wrapper of the context. */
struct Ctx {
    // The library passes callbacks only this json_script_ctx pointer; container_of steps back from
    // it to the enclosing Ctx, whose owner then leads to the Runner.
    json_script_ctx ctx;
    // Set to the Runner that built this Ctx, so callbacks reach the right Runner only while that
    // object stays where it was constructed.
    Runner *owner;
};

struct Runner {
    // Declared before ctx, and members initialise in declaration order, so c exists by the time
    // the reference below binds to c.ctx.
    Ctx c{{}, this};
    // Alias so the constructor, the destructor and the tests can write ctx instead of c.ctx.
    json_script_ctx &ctx = c.ctx;
    // Only names present here can be loaded; handle_file wraps the text as {"script": text} before
    // parsing.
    std::map<std::string, std::string> files; /* name -> JSON array text */
    // One line per handled command: the name, then "|" and each argument, e.g. ["log", "hello
    // %NAME%", 7] with NAME=x becomes "log|hello x|7".
    std::vector<std::string> commands;
    // Messages from handle_error, kept in the order they arrive.
    std::vector<std::string> errors;
    // Consulted only for names missing from the run's own variables: with FROM_CB in both, the
    // test expects the run's value.
    std::map<std::string, std::string> extra_vars; /* served by handle_var */
    // A recorded command line equal to this makes handle_command abort the script.
    std::string abort_on;
    // Counts handle_file calls that found the name; the caching test expects it to stay at 2 over
    // two runs.
    int loads = 0;

    // Installs the four callbacks, then initialises the context with json_script_init.
    Runner()
    {
        // The fourth argument (the variables) is unused; cmd holds the arguments after the name,
        // already substituted, so "%UNSET%." arrives as "." and "100%%" as "100%".
        ctx.handle_command = [](json_script_ctx *c, const char *name, blob_attr *cmd,
                                blob_attr *) {
            Runner *r = container_of(c, Ctx, ctx)->owner;
            std::string line = name;
            blob_attr *cur;
            size_t rem;
            // Walks each argument attribute of cmd in order.
            blobmsg_for_each_attr(cur, cmd, rem)
            {
                // The separator goes before every argument, so a command with no arguments is
                // recorded as its bare name, e.g. "then".
                line += "|";
                // Strings are appended as they are, int32 values as signed decimals (7 gives "7"),
                // and any other type as "?".
                if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING)
                    line += blobmsg_get_string(cur);
                else if (blobmsg_type(cur) == BLOBMSG_TYPE_INT32)
                    line += std::to_string(int32_t(blobmsg_get_u32(cur)));
                else
                    line += "?";
            }
            // Recorded before the abort check, so the aborting command itself shows up: the test
            // expects "stop" in the list but not the following "b".
            r->commands.push_back(line);
            if (line == r->abort_on)
                json_script_abort(c);
        };
        // Only the message is kept; the attribute that caused the error is ignored.
        ctx.handle_error = [](json_script_ctx *c, const char *msg, blob_attr *) {
            container_of(c, Ctx, ctx)->owner->errors.push_back(msg);
        };
        // Returns nullptr for unknown names; the pointer refers into the map's string and stays
        // valid while that entry is kept.
        ctx.handle_var = [](json_script_ctx *c, const char *name, blob_attr *) -> const char * {
            Runner *r = container_of(c, Ctx, ctx)->owner;
            auto it = r->extra_vars.find(name);
            return it == r->extra_vars.end() ? nullptr : it->second.c_str();
        };
        // Returns nullptr for names not in files; the test shows an include of such a name yields
        // no command and the script goes on.
        ctx.handle_file = [](json_script_ctx *c, const char *name) -> json_script_file * {
            Runner *r = container_of(c, Ctx, ctx)->owner;
            auto it = r->files.find(name);
            if (it == r->files.end())
                return nullptr;
            // Counted before parsing, so a lookup whose JSON then fails to parse still counts.
            ++r->loads;
            blob_buf b{};
            blob_buf_init(&b, 0);
            // For example [["a"]] becomes {"script":[["a"]]}; the file is then built from the
            // buffer's contents rather than from the whole head.
            const std::string doc = "{\"script\":" + it->second + "}";
            json_script_file *f = nullptr;
            if (blobmsg_add_json_from_string(&b, doc.c_str()))
                f = json_script_file_from_blobmsg(name, blob_data(b.head), int(blob_len(b.head)));
            // Freed on both paths, before the file is returned.
            blob_buf_free(&b);
            return f;
        };
        json_script_init(&ctx);
    }
    // Releases what the context holds, including files loaded through handle_file.
    ~Runner() { json_script_free(&ctx); }

    // Each string in vars becomes a string attribute, followed by one int32 named NUMBER.
    void run(const std::string &name, const std::map<std::string, std::string> &vars)
    {
        blob_buf b{};
        blob_buf_init(&b, 0);
        for (const auto &[k, v] : vars) blobmsg_add_string(&b, k.c_str(), v.c_str());
        blobmsg_add_u32(&b, "NUMBER", 5); /* not a string: never a variable */
        // The variables buffer lives only for the duration of this call.
        json_script_run(&ctx, name.c_str(), b.head);
        blob_buf_free(&b);
    }
};

// One row of the table test: a script for file "main", the run's variables, and the exact commands
// and errors expected, in order.
struct Case {
    const char *name;
    const char *script;
    std::map<std::string, std::string> vars;
    std::vector<std::string> commands;
    std::vector<std::string> errors;
};

TEST(JsonScript, Table)
{
    const Case cases[] = {
        {"substitution", R"([["log", "hello %NAME%", "100%%", "%UNSET%.", 7]])",
         {{"NAME", "x"}}, {"log|hello x|100%|.|7"}, {}},
        {"one command or a list", R"(["a", "1"])", {}, {"a|1"}, {}},
        {"nested lists", R"([[["a"]], ["b"]])", {}, {"a", "b"}, {}},
        {"unterminated reference", R"([["log", "bad %NAME"], ["next"]])", {{"NAME", "x"}},
         {"next"}, {"Unterminated variable reference in string"}},
        {"if then", R"([["if", ["eq", "ACTION", "add"], ["then"], ["else"]]])",
         {{"ACTION", "add"}}, {"then"}, {}},
        {"if else", R"([["if", ["eq", "ACTION", "add"], ["then"], ["else"]]])",
         {{"ACTION", "remove"}}, {"else"}, {}},
        {"if without else", R"([["if", ["eq", "ACTION", "add"], ["then"]], ["after"]])",
         {{"ACTION", "x"}}, {"after"}, {}},
        {"eq unset var is false", R"([["if", ["eq", "NOPE", "x"], ["then"], ["else"]]])", {},
         {"else"}, {}},
        {"eq any of list", R"([["if", ["eq", "IF", ["lan", "wan"]], ["yes"], ["no"]]])",
         {{"IF", "wan"}}, {"yes"}, {}},
        {"number is not a variable", R"([["if", ["has", "NUMBER"], ["yes"], ["no"]]])", {},
         {"no"}, {}},
        {"regex", R"([["if", ["regex", "DEV", "^eth[0-9]+$"], ["yes"], ["no"]]])",
         {{"DEV", "eth12"}}, {"yes"}, {}},
        {"regex no match", R"([["if", ["regex", "DEV", ["^wlan", "^br-"]], ["yes"], ["no"]]])",
         {{"DEV", "eth0"}}, {"no"}, {}},
        {"has any", R"([["if", ["has", ["A", "B"]], ["yes"], ["no"]]])", {{"B", ""}}, {"yes"}, {}},
        {"has none", R"([["if", ["has", "A"], ["yes"], ["no"]]])", {}, {"no"}, {}},
        {"and", R"([["if", ["and", ["has", "A"], ["eq", "A", "1"]], ["yes"], ["no"]]])",
         {{"A", "1"}}, {"yes"}, {}},
        {"and false", R"([["if", ["and", ["has", "A"], ["eq", "A", "2"]], ["yes"], ["no"]]])",
         {{"A", "1"}}, {"no"}, {}},
        {"or", R"([["if", ["or", ["eq", "A", "2"], ["eq", "A", "1"]], ["yes"], ["no"]]])",
         {{"A", "1"}}, {"yes"}, {}},
        {"not", R"([["if", ["not", ["has", "A"]], ["yes"], ["no"]]])", {}, {"yes"}, {}},
        {"isdir", R"([["if", ["isdir", "%DIR%"], ["yes"], ["no"]]])", {{"DIR", "/tmp"}},
         {"yes"}, {}},
        {"isdir missing", R"([["if", ["isdir", "/nonexistent/%X%"], ["yes"], ["no"]]])", {},
         {"no"}, {}},
        {"case", R"([["case", "ACTION", {"add": ["added"], "remove": [["removed"], ["gone"]]}]])",
         {{"ACTION", "remove"}}, {"removed", "gone"}, {}},
        {"case no match", R"([["case", "ACTION", {"add": ["added"]}], ["after"]])",
         {{"ACTION", "x"}}, {"after"}, {}},
        {"return ends the file", R"([["first"], ["if", ["has", "A"], [["return"]]], ["last"]])",
         {{"A", "1"}}, {"first"}, {}},
        {"unknown expression", R"([["if", ["frobnicate", "A"], ["yes"], ["no"]], ["after"]])",
         {}, {"after"}, {"Unknown expression type"}},
        {"malformed element", R"([["if", ["eq", "A", "1"], ["yes"]], "stray", ["after"]])",
         {{"A", "1"}}, {"yes", "after"}, {"Unexpected element type"}},
    };
    // A fresh Runner for every row, so cached files, commands and errors never carry over between
    // cases.
    for (const Case &c : cases) {
        // Adds the case name to any failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        Runner r;
        r.files["main"] = c.script;
        r.run("main", c.vars);
        EXPECT_EQ(r.commands, c.commands);
        EXPECT_EQ(r.errors, c.errors);
    }
}

// lib is included twice and each include stops at its "return", so "never" is never recorded and
// control goes back to main each time.
TEST(JsonScript, IncludeAndCaching)
{
    Runner r;
    r.files["main"] = R"([["include", "lib"], ["include", "lib"], ["main"]])";
    r.files["lib"] = R"([["lib", "%X%"], ["return"], ["never"]])";
    r.run("main", {{"X", "1"}});
    EXPECT_EQ(r.commands, (std::vector<std::string>{"lib|1", "lib|1", "main"}));
    r.run("main", {{"X", "2"}});
    // 2 means main and lib, each loaded once, across both runs and both includes of lib.
    EXPECT_EQ(r.loads, 2) << "each file is loaded once and then cached";
    EXPECT_NE(json_script_find_file(&r.ctx, "lib"), nullptr);
    EXPECT_EQ(json_script_find_file(&r.ctx, "other"), nullptr);

    // A separate Runner without a file named "nowhere": the failed include adds no command and no
    // error is checked.
    Runner missing;
    missing.files["main"] = R"([["include", "nowhere"], ["after"]])";
    missing.run("main", {});
    EXPECT_EQ(missing.commands, (std::vector<std::string>{"after"}));
}

// a includes b, which includes a again; that second include is refused with an error and no second
// "in-a" is recorded.
TEST(JsonScript, RecursiveIncludeIsRefused)
{
    Runner r;
    r.files["a"] = R"([["in-a"], ["include", "b"]])";
    r.files["b"] = R"([["in-b"], ["include", "a"]])";
    r.run("a", {});
    EXPECT_EQ(r.commands, (std::vector<std::string>{"in-a", "in-b"}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Recursive include"}));
}

TEST(JsonScript, VariablesFromTheCallbackAndAbort)
{
    Runner r;
    r.extra_vars["FROM_CB"] = "cb";
    r.files["main"] = R"([["a", "%FROM_CB%-%OWN%"], ["stop"], ["b"]])";
    r.abort_on = "stop";
    // FROM_CB appears in both sources, and the value given to run is the one substituted.
    r.run("main", {{"OWN", "own"}, {"FROM_CB", "vars win"}});
    EXPECT_EQ(r.commands, (std::vector<std::string>{"a|vars win-own", "stop"}));

    blob_buf vars{}, out{};
    blob_buf_init(&vars, 0);
    blob_buf_init(&out, 0);
    blobmsg_add_string(&vars, "IF", "lan");
    EXPECT_STREQ(json_script_get_var(&r.ctx, vars.head, "IF"), "lan");
    // The callback's value is returned only because vars has no FROM_CB.
    EXPECT_STREQ(json_script_get_var(&r.ctx, vars.head, "FROM_CB"), "cb");
    EXPECT_EQ(json_script_get_var(&r.ctx, vars.head, "NONE"), nullptr);
    // On success the result is added to out as a string attribute named "v"; the broken reference
    // returns -1, and only the first attribute is read below.
    EXPECT_EQ(json_script_eval_string(&r.ctx, vars.head, &out, "v", "if=%IF%"), 0);
    EXPECT_EQ(json_script_eval_string(&r.ctx, vars.head, &out, "w", "broken %IF"), -1);
    // The first attribute inside out, the one added for "v".
    blob_attr *first = static_cast<blob_attr *>(blob_data(out.head));
    EXPECT_STREQ(blobmsg_name(first), "v");
    EXPECT_STREQ(blobmsg_get_string(first), "if=lan");
    blob_buf_free(&vars);
    blob_buf_free(&out);
}

} // namespace
