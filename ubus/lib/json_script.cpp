// Interpreter of json_script rules: commands, expressions and %VAR% substitution.

#include "libubox/json_script.h"
#include "libubox/avl-cmp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <regex.h>
#include <sys/stat.h>

namespace {

/* Returned by "return": unwinds to the file being run. */
constexpr int kReturn = -2;

// The context and variable table of one run, passed unchanged through every nested expression and
// command.
struct Call {
    json_script_ctx *ctx;
    blob_attr *vars;
};

void report(Call &call, const char *msg, blob_attr *context)
{
    call.ctx->handle_error(call.ctx, msg, context);
}

/* The first element of an array if it is a string (a command or expression name). */
const char *element_name(blob_attr *array)
{
    blob_attr *cur;
    size_t rem;
    // Only the first element is looked at. An empty array or a non-string first element gives
    // nullptr.
    blobmsg_for_each_attr(cur, array, rem)
    {
        return blobmsg_type(cur) == BLOBMSG_TYPE_STRING ? blobmsg_get_string(cur) : nullptr;
    }
    return nullptr;
}

/* Elements 1..n-1 of an array into tb, each only if its type matches (0 = any type). */
template <size_t N> void get_args(blob_attr *array, blob_attr *(&tb)[N], const int (&types)[N])
{
    // Slot 0 stays null because element 0 is the name. Elements past N are ignored, and a type of
    // 0 accepts any type. E.g. ["eq","x",["a","b"]] with {0, STRING, 0} gives tb[1]="x" and
    // tb[2]=the array.
    size_t i = 0;
    blob_attr *cur;
    size_t rem;
    for (auto &t : tb) t = nullptr;
    blobmsg_for_each_attr(cur, array, rem)
    {
        if (i >= N)
            break;
        if (i > 0 && (!types[i] || blobmsg_type(cur) == types[i]))
            tb[i] = cur;
        ++i;
    }
}

/* `pattern` with %VAR% replaced by variable values (unset ones by nothing) and %% by %. */
bool eval_string(Call &call, const char *pattern, std::string &out)
{
    // Text is appended to `out`. E.g. "a%X%b%%c" with X=1 gives "a1b%c". An unmatched % returns
    // false and leaves partial text in `out`.
    const char *p = pattern;
    while (*p) {
        const char *start = strchr(p, '%');
        if (!start) {
            out.append(p);
            break;
        }
        out.append(p, size_t(start - p));
        const char *end = strchr(start + 1, '%');
        if (!end)
            return false;
        if (end == start + 1) {
            out.push_back('%');
        } else {
            const std::string name(start + 1, end);
            if (const char *value = json_script_get_var(call.ctx, call.vars, name.c_str()))
                out.append(value);
        }
        p = end + 1;
    }
    return true;
}

int process_expr(Call &call, blob_attr *expr);
int process_cmd(Call &call, blob_attr *block);
void run_file(Call &call, json_script_file *file, blob_attr *context);

/* ---- expressions ---- */

int match_one(Call &call, const char *value, blob_attr *pattern, bool regex)
{
    // Returns 1 or 0, or -1 for a bad pattern. The regex is compiled on every call and is
    // unanchored, so it matches anywhere in the value.
    if (!regex)
        return strcmp(value, blobmsg_get_string(pattern)) == 0;

    regex_t re;
    if (regcomp(&re, blobmsg_get_string(pattern), REG_EXTENDED | REG_NOSUB) != 0) {
        report(call, "Invalid regular expression", pattern);
        return -1;
    }
    const int ret = regexec(&re, value, 0, nullptr, 0) == 0;
    regfree(&re);
    return ret;
}

int expr_match(Call &call, blob_attr *expr, bool regex)
{
    blob_attr *tb[3];
    get_args(expr, tb, {0, BLOBMSG_TYPE_STRING, 0});
    // Expects ["eq" or "regex", variable name, pattern or list of patterns].
    if (!tb[1] || !tb[2]) {
        report(call, "Invalid arguments", expr);
        return -1;
    }

    const char *value = json_script_get_var(call.ctx, call.vars, blobmsg_get_string(tb[1]));
    // An unset variable makes the test false rather than an error.
    if (!value)
        return 0;

    switch (blobmsg_type(tb[2])) {
    case BLOBMSG_TYPE_STRING: return match_one(call, value, tb[2], regex);
    case BLOBMSG_TYPE_ARRAY: {
        blob_attr *cur;
        size_t rem;
        blobmsg_for_each_attr(cur, tb[2], rem)
        {
            if (blobmsg_type(cur) != BLOBMSG_TYPE_STRING) {
                report(call, "Unexpected element type", cur);
                return -1;
            }
            // A list is true on its first matching pattern. An error stops the loop and is
            // returned.
            const int ret = match_one(call, value, cur, regex);
            if (ret != 0)
                return ret;
        }
        return 0;
    }
    default: report(call, "Unexpected element type", tb[2]); return -1;
    }
}

int expr_eq(Call &call, blob_attr *expr)
{
    return expr_match(call, expr, false);
}

int expr_regex(Call &call, blob_attr *expr)
{
    return expr_match(call, expr, true);
}

int expr_has(Call &call, blob_attr *expr)
{
    blob_attr *tb[2];
    get_args(expr, tb, {0, 0});
    if (!tb[1]) {
        report(call, "Invalid arguments", expr);
        return -1;
    }

    switch (blobmsg_type(tb[1])) {
    case BLOBMSG_TYPE_STRING:
        // With a list, the test is true if any one of the named variables is set.
        return json_script_get_var(call.ctx, call.vars, blobmsg_get_string(tb[1])) != nullptr;
    case BLOBMSG_TYPE_ARRAY: {
        blob_attr *cur;
        size_t rem;
        blobmsg_for_each_attr(cur, tb[1], rem)
        {
            if (blobmsg_type(cur) != BLOBMSG_TYPE_STRING) {
                report(call, "Unexpected element type", cur);
                return -1;
            }
            if (json_script_get_var(call.ctx, call.vars, blobmsg_get_string(cur)))
                return 1;
        }
        return 0;
    }
    default: report(call, "Unexpected element type", tb[1]); return -1;
    }
}

/* "and" is true unless some operand is false, "or" false unless some operand is true. */
int expr_and_or(Call &call, blob_attr *expr, bool is_and)
{
    blob_attr *cur;
    size_t rem;
    bool first = true;
    blobmsg_for_each_attr(cur, expr, rem)
    {
        // Element 0 is the operator name.
        if (first) {
            first = false;
            continue;
        }
        const int ret = process_expr(call, cur);
        if (ret < 0)
            return ret;
        // The walk stops at the first operand that decides the result: false for "and", true for
        // "or". With no operands, "and" gives 1 and "or" gives 0.
        if (bool(ret) != is_and)
            return ret;
    }
    return is_and;
}

int expr_and(Call &call, blob_attr *expr)
{
    return expr_and_or(call, expr, true);
}

int expr_or(Call &call, blob_attr *expr)
{
    return expr_and_or(call, expr, false);
}

int expr_not(Call &call, blob_attr *expr)
{
    blob_attr *tb[2];
    get_args(expr, tb, {0, BLOBMSG_TYPE_ARRAY});
    if (!tb[1]) {
        report(call, "Invalid arguments", expr);
        return -1;
    }
    const int ret = process_expr(call, tb[1]);
    // Errors pass through unchanged; only 0 and 1 are inverted.
    return ret < 0 ? ret : !ret;
}

int expr_isdir(Call &call, blob_attr *expr)
{
    blob_attr *tb[2];
    get_args(expr, tb, {0, BLOBMSG_TYPE_STRING});
    if (!tb[1]) {
        report(call, "Invalid arguments", expr);
        return -1;
    }
    std::string path;
    // The path may contain %VAR% references. A stat failure, such as a missing path, is false
    // rather than an error.
    if (!eval_string(call, blobmsg_get_string(tb[1]), path)) {
        report(call, "Unterminated variable reference in string", tb[1]);
        return -1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) < 0)
        return 0;
    return S_ISDIR(st.st_mode);
}

struct Handler {
    const char *name;
    int (*fn)(Call &call, blob_attr *element);
};

constexpr Handler expressions[] = {
    {"eq", expr_eq},   {"regex", expr_regex}, {"has", expr_has},     {"and", expr_and},
    {"or", expr_or},   {"not", expr_not},     {"isdir", expr_isdir},
};

// A linear search that returns the first exact name match.
const Handler *find_handler(const Handler *table, size_t n, const char *name)
{
    for (size_t i = 0; i < n; ++i)
        if (strcmp(table[i].name, name) == 0)
            return &table[i];
    return nullptr;
}

int process_expr(Call &call, blob_attr *expr)
{
    const char *name = blobmsg_type(expr) == BLOBMSG_TYPE_ARRAY ? element_name(expr) : nullptr;
    if (!name) {
        report(call, "Unexpected element type", expr);
        return -1;
    }
    // Built-in names are looked up first, so handle_expr never sees "eq", "and" and the other
    // built-ins.
    if (const Handler *h = find_handler(expressions, std::size(expressions), name))
        return h->fn(call, expr);
    return call.ctx->handle_expr(call.ctx, name, expr, call.vars);
}

/* ---- commands ---- */

int cmd_if(Call &call, blob_attr *cmd)
{
    blob_attr *tb[4];
    // Expects ["if", condition, then-block, optional else-block]. If the condition or then-block
    // is missing, nothing runs.
    get_args(cmd, tb, {0, BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_ARRAY});
    if (!tb[1] || !tb[2])
        return 0;

    const int ret = process_expr(call, tb[1]);
    if (ret < 0)
        return 0; /* a broken condition skips the whole if */
    // The branch's result is returned, so a "return" inside it unwinds past the if.
    if (ret)
        return process_cmd(call, tb[2]);
    return tb[3] ? process_cmd(call, tb[3]) : 0;
}

int cmd_case(Call &call, blob_attr *cmd)
{
    blob_attr *tb[3];
    get_args(cmd, tb, {0, BLOBMSG_TYPE_STRING, BLOBMSG_TYPE_TABLE});
    if (!tb[1] || !tb[2])
        return 0;

    const char *value = json_script_get_var(call.ctx, call.vars, blobmsg_get_string(tb[1]));
    if (!value)
        return 0;

    blob_attr *cur;
    size_t rem;
    // Each table key is compared with the variable's value, and the first equal key's block runs.
    // An unset variable runs nothing.
    blobmsg_for_each_attr(cur, tb[2], rem)
    {
        if (strcmp(value, blobmsg_name(cur)) == 0)
            return process_cmd(call, cur);
    }
    return 0;
}

json_script_file *get_file(json_script_ctx *ctx, const char *name)
{
    if (json_script_file *f = json_script_find_file(ctx, name))
        return f;

    // On a cache miss the loader callback supplies the file, which is then cached under its own
    // key.
    json_script_file *f = ctx->handle_file(ctx, name);
    if (!f)
        return nullptr;
    // The tree was set up without duplicates, so insertion fails when the key is cached already.
    // The new chain is then freed and the cached file used.
    if (avl_insert(&ctx->files, &f->avl) == 0)
        return f;

    /* Loaded under a key that is cached already: keep the cached one. */
    json_script_file *cached = json_script_find_file(ctx, static_cast<const char *>(f->avl.key));
    while (f) {
        json_script_file *next = f->next;
        free(f);
        f = next;
    }
    return cached;
}

int cmd_include(Call &call, blob_attr *cmd)
{
    blob_attr *tb[2];
    get_args(cmd, tb, {0, BLOBMSG_TYPE_STRING});
    if (!tb[1])
        return 0;

    if (json_script_file *f = get_file(call.ctx, blobmsg_get_string(tb[1])))
        run_file(call, f, cmd);
    // Always 0, so a "return" inside the included file does not end the including block.
    return 0;
}

int cmd_return(Call &, blob_attr *)
{
    return kReturn;
}

constexpr Handler commands[] = {
    {"if", cmd_if},
    {"case", cmd_case},
    {"return", cmd_return},
    {"include", cmd_include},
};

int run_command(Call &call, blob_attr *cmd)
{
    const char *name = element_name(cmd);
    // Built-in commands are handled here and never reach handle_command.
    if (const Handler *h = find_handler(commands, std::size(commands), name))
        return h->fn(call, cmd);

    /* Arguments for the handler: strings with their variables replaced, the rest as is.
     * A buffer of its own, so a handler may start another run. */
    blob_buf args{};
    blob_buf_init(&args, 0);
    void *array = blobmsg_open_array(&args, nullptr);
    blob_attr *cur;
    size_t rem;
    bool first = true;
    blobmsg_for_each_attr(cur, cmd, rem)
    {
        if (first) {
            first = false;
            continue;
        }
        if (blobmsg_type(cur) != BLOBMSG_TYPE_STRING) {
            blobmsg_add_blob(&args, cur);
            continue;
        }
        std::string value;
        if (!eval_string(call, blobmsg_get_string(cur), value)) {
            report(call, "Unterminated variable reference in string", cmd);
            blob_buf_free(&args);
            return -1;
        }
        // Non-string arguments are copied unchanged. Strings are substituted, so an unterminated
        // reference drops the whole command and reports it.
        blobmsg_add_string(&args, nullptr, value.c_str());
    }
    blobmsg_close_array(&args, array);

    // The handler receives the array attribute. It is freed right after, so the handler must copy
    // anything it keeps.
    call.ctx->handle_command(call.ctx, name, static_cast<blob_attr *>(blob_data(args.head)),
                             call.vars);
    blob_buf_free(&args);
    return 0;
}

/* A block is either one command (an array starting with its name) or a list of blocks. */
int process_cmd(Call &call, blob_attr *block)
{
    // A non-array is an error with -1, which does not stop sibling blocks. Only values below -1,
    // i.e. "return", unwind.
    if (blobmsg_type(block) != BLOBMSG_TYPE_ARRAY) {
        report(call, "Unexpected element type", block);
        return -1;
    }

    blob_attr *cur;
    size_t rem;
    bool first = true;
    blobmsg_for_each_attr(cur, block, rem)
    {
        // Checked before every element, so a handler that sets `abort` stops everything that
        // follows.
        if (call.ctx->abort)
            break;
        // A string as the first element makes the whole block one command. Otherwise every element
        // is a nested block, e.g. [["a"],["b"]] runs "a" and then "b".
        if (first && blobmsg_type(cur) == BLOBMSG_TYPE_STRING)
            return run_command(call, block);
        first = false;
        const int ret = process_cmd(call, cur);
        if (ret < -1)
            return ret;
    }
    return 0;
}

void run_file(Call &call, json_script_file *file, blob_attr *context)
{
    /* seq marks a file that is running, so an include of itself is refused. */
    if (file->seq) {
        if (context)
            report(call, "Recursive include", context);
        return;
    }
    file->seq = 1;
    // A file may be a chain of parts, run in order. Each part's result is not used here, so a
    // "return" ends only the part it occurs in.
    for (json_script_file *f = file; f && !call.ctx->abort; f = f->next)
        process_cmd(call, f->data);
    file->seq = 0;
}

/* Defaults for the optional callbacks. */
int no_expr(json_script_ctx *ctx, const char *, blob_attr *expr, blob_attr *)
{
    // Used when no handle_expr is given: any expression that is not built in is reported and
    // fails.
    ctx->handle_error(ctx, "Unknown expression type", expr);
    return -1;
}

const char *no_var(json_script_ctx *, const char *, blob_attr *)
{
    return nullptr;
}

json_script_file *no_file(json_script_ctx *, const char *)
{
    return nullptr;
}

void no_error(json_script_ctx *, const char *, blob_attr *) {}

void no_command(json_script_ctx *, const char *, blob_attr *, blob_attr *) {}

} // namespace

void json_script_init(struct json_script_ctx *ctx)
{
    // Files are keyed by name with strcmp and duplicates refused, which get_file relies on.
    // Missing callbacks get defaults, so the interpreter can call them without null checks.
    avl_init(&ctx->files, avl_strcmp, false, nullptr);
    if (!ctx->handle_error)
        ctx->handle_error = no_error;
    if (!ctx->handle_var)
        ctx->handle_var = no_var;
    if (!ctx->handle_expr)
        ctx->handle_expr = no_expr;
    if (!ctx->handle_file)
        ctx->handle_file = no_file;
    if (!ctx->handle_command)
        ctx->handle_command = no_command;
}

void json_script_free(struct json_script_ctx *ctx)
{
    json_script_file *f, *tmp;

    // Every cached file is freed with all of its chained parts.
    avl_remove_all_elements(&ctx->files, f, avl, tmp)
    {
        while (f) {
            json_script_file *next = f->next;
            free(f);
            f = next;
        }
    }
    blob_buf_free(&ctx->buf);
}

struct json_script_file *json_script_file_from_blobmsg(const char *name, void *data, int len)
{
    if (len < 0)
        return nullptr;
    char *name_buf = nullptr;
    // One allocation holds the struct, the `len` data bytes after it and a copy of the name. The
    // key points into that block, so freeing `f` frees the name too.
    auto *f = static_cast<json_script_file *>(
        calloc_a(sizeof(json_script_file) + size_t(len), &name_buf, strlen(name) + 1));
    if (!f)
        return nullptr;
    memcpy(f->data, data, size_t(len));
    f->avl.key = strcpy(name_buf, name);
    return f;
}

struct json_script_file *json_script_find_file(struct json_script_ctx *ctx, const char *name)
{
    json_script_file *f = nullptr;
    return avl_find_element(&ctx->files, name, f, avl);
}

const char *json_script_get_var(struct json_script_ctx *ctx, struct blob_attr *vars,
                                const char *name)
{
    if (vars) {
        blob_attr *cur;
        size_t rem;
        blobmsg_for_each_attr(cur, vars, rem)
        {
            // Only string entries are matched, and the first one with the name wins. Otherwise the
            // lookup goes to handle_var, whose default finds nothing.
            if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING && strcmp(blobmsg_name(cur), name) == 0)
                return blobmsg_get_string(cur);
        }
    }
    return ctx->handle_var(ctx, name, vars);
}

int json_script_eval_string(struct json_script_ctx *ctx, struct blob_attr *vars,
                            struct blob_buf *buf, const char *name, const char *pattern)
{
    Call call{ctx, vars};
    std::string value;
    // If a reference is unterminated, nothing is added to `buf`.
    if (!eval_string(call, pattern, value))
        return -1;
    return blobmsg_add_string(buf, name, value.c_str()) < 0 ? -1 : 0;
}

void json_script_run_file(struct json_script_ctx *ctx, struct json_script_file *file,
                          struct blob_attr *vars)
{
    Call call{ctx, vars};
    // The counter skips 0 on wrap-around, so a running script never sees 0.
    if (++ctx->run_seq == 0)
        ctx->run_seq = 1;
    // Clearing `abort` means a stop requested in an earlier run does not carry over into this one.
    ctx->abort = false;
    // With no context, a file that is already running is refused without an error report.
    run_file(call, file, nullptr);
}

void json_script_run(struct json_script_ctx *ctx, const char *name, struct blob_attr *vars)
{
    if (json_script_file *f = get_file(ctx, name))
        json_script_run_file(ctx, f, vars);
}
