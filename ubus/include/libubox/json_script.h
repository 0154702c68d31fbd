/* A small rule language over blobmsg data (libubox-compatible API, library json_script).
 *
 * A script is an array of commands; a command is an array whose first element is its name:
 *   ["if", EXPR, [commands...], [else commands...]]
 *   ["case", "VAR", { "value": [commands...], ... }]
 *   ["include", "file"]
 *   ["return"]                      ends the current file
 *   ["name", args...]               anything else goes to handle_command, with every string
 *                                   argument's %VAR% references replaced (%% is a plain %)
 * Expressions: ["eq", "VAR", "value" or ["values"...]], ["regex", "VAR", "re" or [...]]
 * (POSIX extended), ["has", "VAR" or ["VARS"...]] (any is set), ["and", EXPR...],
 * ["or", EXPR...], ["not", EXPR], ["isdir", "path with %VAR%"]; others go to handle_expr.
 * Variables are the string members of `vars`, then whatever handle_var provides. */
#ifndef LIBUBOX_JSON_SCRIPT_H
#define LIBUBOX_JSON_SCRIPT_H

#include <stdbool.h>
#include <stdint.h>

#include "avl.h"
#include "blob.h"
#include "blobmsg.h"
#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_script_file;

struct json_script_ctx {
    struct avl_tree files;
    struct blob_buf buf;

    uint32_t run_seq;
    bool abort;

    /* A command the script language does not know (required). `cmd` is an array of the
     * arguments after the name; `vars` the variables of the run. */
    void (*handle_command)(struct json_script_ctx *ctx, const char *name, struct blob_attr *cmd,
                           struct blob_attr *vars);

    /* An expression the language does not know (optional): 1 true, 0 false, <0 error. */
    int (*handle_expr)(struct json_script_ctx *ctx, const char *name, struct blob_attr *expr,
                       struct blob_attr *vars);

    /* A variable not found in `vars` (optional): its value or NULL. */
    const char *(*handle_var)(struct json_script_ctx *ctx, const char *name,
                              struct blob_attr *vars);

    /* Loads a script by name (optional, but nothing runs without it): typically
     * json_script_file_from_blobmsg() on parsed JSON. Files chained through ->next run one
     * after the other. The result is cached in `files` until json_script_free(). */
    struct json_script_file *(*handle_file)(struct json_script_ctx *ctx, const char *name);

    /* A malformed command or expression (optional); `context` is the offending element. */
    void (*handle_error)(struct json_script_ctx *ctx, const char *msg, struct blob_attr *context);
};

struct json_script_file {
    struct avl_node avl;
    struct json_script_file *next;

    unsigned int seq;
    struct blob_attr data[];
};

/* Fills in the optional callbacks left NULL; handle_command must be set by the caller. */
void json_script_init(struct json_script_ctx *ctx);
/* Frees the cached files and the scratch buffer. */
void json_script_free(struct json_script_ctx *ctx);

/* Runs script `filename` (loaded through handle_file) with the variables in `vars` (a
 * blobmsg table; not modified). */
void json_script_run(struct json_script_ctx *ctx, const char *filename, struct blob_attr *vars);
void json_script_run_file(struct json_script_ctx *ctx, struct json_script_file *file,
                          struct blob_attr *vars);

/* Stops the current run; for use from the callbacks. */
static inline void json_script_abort(struct json_script_ctx *ctx)
{
    ctx->abort = true;
}

/* Adds `pattern` with its %VAR% references replaced to `buf` as string `name`; 0 or -1 on
 * an unterminated reference. */
int json_script_eval_string(struct json_script_ctx *ctx, struct blob_attr *vars,
                            struct blob_buf *buf, const char *name, const char *pattern);

/* A script file holding a copy of the blobmsg element at data/len (for handle_file). */
struct json_script_file *json_script_file_from_blobmsg(const char *name, void *data, int len);
struct json_script_file *json_script_find_file(struct json_script_ctx *ctx, const char *name);
const char *json_script_get_var(struct json_script_ctx *ctx, struct blob_attr *vars,
                                const char *name);

#ifdef __cplusplus
}
#endif

#endif
