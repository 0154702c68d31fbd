/* Built as C: a small program using every libubox module through its public headers, the
 * way C programs written for these APIs do (static initialiser macros included). */
#include <libubox/avl-cmp.h>
#include <libubox/avl.h>
#include <libubox/blobmsg.h>
#include <libubox/json_script.h>
#include <libubox/kvlist.h>
#include <libubox/list.h>
#include <libubox/md5.h>
#include <libubox/runqueue.h>
#include <libubox/safe_list.h>
#include <libubox/uloop.h>
#include <libubox/ulog.h>
#include <libubox/usock.h>
#include <libubox/ustream.h>
#include <libubox/utils.h>
#include <libubox/vlist.h>
#include <libubus.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Counts failed checks; main returns 1 if any failed. */
static int failures;

/* Reports the file, line and condition text, then carries on, so one run lists every failed check. */
#define CHECK(cond)                                                                             \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);            \
            failures++;                                                                         \
        }                                                                                       \
    } while (0)

/* ---- avl / avl-cmp ---- */

struct name_node {
    const char *name;
    struct avl_node avl;
};

static AVL_TREE(names, avl_strcmp, false, NULL);

static void test_avl(void)
{
    struct name_node n[3] = {{.name = "b"}, {.name = "c"}, {.name = "a"}};
    struct name_node *it, *tmp;
    char order[4] = "";
    int i;

    for (i = 0; i < 3; i++) {
        /* The key points at the node's own name string, which must outlive the tree entry. */
        n[i].avl.key = n[i].name;
        CHECK(avl_insert(&names, &n[i].avl) == 0);
    }
    /* In-order walk appends names; order holds three letters plus the terminator. */
    avl_for_each_element(&names, it, avl) strcat(order, it->name);
    CHECK(strcmp(order, "abc") == 0);
    CHECK(avl_find_element(&names, "c", it, avl) == &n[1]);
    /* The nearest key at or after "bb" is "c", and the nearest at or before it is "b". */
    CHECK(avl_find_ge_element(&names, "bb", it, avl) == &n[1]);
    CHECK(avl_find_le_element(&names, "bb", it, avl) == &n[0]);
    /* The _safe variant allows deleting the current node during the walk, which empties the tree. */
    avl_for_each_element_safe(&names, it, avl, tmp) avl_delete(&names, &it->avl);
    CHECK(avl_is_empty(&names));
}

/* ---- vlist ---- */

struct vitem {
    struct vlist_node node;
    char name[8];
};

static int vlist_events;

/* The test expects four calls: x and y added, y re-added (old y passed in and freed), and x
   removed by the flush. */
static void vitem_update(struct vlist_tree *tree, struct vlist_node *node_new,
                         struct vlist_node *node_old)
{
    (void)tree;
    (void)node_new;
    vlist_events++;
    /* Only the old node is freed; a new node stays in the tree. */
    if (node_old)
        free(container_of(node_old, struct vitem, node));
}

static VLIST_TREE(vitems, avl_strcmp, vitem_update, false, false);

static void vitem_add(const char *name)
{
    struct vitem *v = calloc(1, sizeof(*v));
    /* Names longer than seven characters are cut to fit the eight-byte field. */
    snprintf(v->name, sizeof(v->name), "%s", name);
    /* The key is the name stored inside the node itself. */
    vlist_add(&vitems, &v->node, v->name);
}

static void test_vlist(void)
{
    struct vitem *v;
    int count = 0;

    vitem_add("x");
    vitem_add("y");
    /* Starts a new version: nodes not re-added before the next flush are removed. */
    vlist_update(&vitems);
    /* Re-adding y keeps it past the flush and replaces the old y node. */
    vitem_add("y");
    vlist_flush(&vitems); /* x goes */
    vlist_for_each_element(&vitems, v, node) count++;
    CHECK(count == 1);
    CHECK(vlist_find(&vitems, "y", v, node) != NULL);
    CHECK(vlist_events == 4);
    /* Removes everything left, calling vitem_update so each removed node is freed. */
    vlist_flush_all(&vitems);
    CHECK(avl_is_empty(&vitems.avl));
}

/* ---- kvlist ---- */

static void test_kvlist(void)
{
    struct kvlist kv;
    const char *name;
    char *value;
    int n = 0;

    /* kvlist_strlen sizes each value as a C string. */
    kvlist_init(&kv, kvlist_strlen);
    CHECK(kvlist_set(&kv, "k", "v"));
    CHECK(strcmp(kvlist_get(&kv, "k"), "v") == 0);
    /* Counts pairs whose name and value match; exactly one is expected. */
    kvlist_for_each(&kv, name, value) n += !strcmp(name, "k") && !strcmp(value, "v");
    CHECK(n == 1);
    CHECK(kvlist_delete(&kv, "k"));
    kvlist_free(&kv);
}

/* ---- safe_list ---- */

struct sitem {
    struct safe_list list;
    int v;
};

/* Adds the item's value to the sum and unlinks it during the walk; returning 0 lets the walk
   continue. */
static int sitem_visit(void *ctx, struct safe_list *l)
{
    struct sitem *s = container_of(l, struct sitem, list);
    *(int *)ctx += s->v;
    safe_list_del(l);
    return 0;
}

static void test_safe_list(void)
{
    SAFE_LIST(head);
    struct sitem a = {.v = 1}, b = {.v = 2};
    int sum = 0;

    safe_list_add(&a.list, &head);
    /* Goes to the front, ahead of a. */
    safe_list_add_first(&b.list, &head);
    /* Returns 0 as every visit returns 0; both items visited give sum 3 and an empty list. */
    CHECK(safe_list_for_each(&head, sitem_visit, &sum) == 0);
    CHECK(sum == 3);
    CHECK(safe_list_empty(&head));
}

/* ---- runqueue ---- */

static RUNQUEUE(queue, 1);
static int tasks_run;

/* Completes inside run, so the next task can start even with a limit of one. */
static void quick_run(struct runqueue *q, struct runqueue_task *t)
{
    (void)q;
    tasks_run++;
    runqueue_task_complete(t);
}

static const struct runqueue_task_type quick_type = {.name = "quick", .run = quick_run};

/* Ends uloop_run once the queue has no tasks left. */
static void queue_empty(struct runqueue *q)
{
    (void)q;
    uloop_end();
}

/* Ends the loop after 3 s if the queue never empties, so the test cannot hang. */
static void guard_cb(struct uloop_timeout *t)
{
    (void)t;
    uloop_end();
}

static void test_runqueue(void)
{
    struct runqueue_task tasks[3];
    struct uloop_timeout guard = {.cb = guard_cb};
    int i;

    /* Zeroed so every field the loop below does not set starts at zero. */
    memset(tasks, 0, sizeof(tasks));
    queue.empty_cb = queue_empty;
    for (i = 0; i < 3; i++) {
        tasks[i].type = &quick_type;
        runqueue_task_add(&queue, &tasks[i], false);
    }
    uloop_timeout_set(&guard, 3000);
    uloop_run();
    /* Cancelled because guard is a local that is gone once the function returns. */
    uloop_timeout_cancel(&guard);
    CHECK(tasks_run == 3);
    CHECK(queue.empty);
}

/* ---- ustream / usock ---- */

static void test_ustream_usock(void)
{
    /* mkdtemp replaces the XXXXXX with a unique name. */
    char dir[] = "/tmp/ubox-c-api.XXXXXX";
    char path[64];
    struct ustream_fd s;
    char buf[32] = "";
    int server, client, conn;

    CHECK(mkdtemp(dir) != NULL);
    snprintf(path, sizeof(path), "%s/sock", dir);
    server = usock(USOCK_UNIX | USOCK_SERVER, path, NULL);
    client = usock(USOCK_UNIX, path, NULL);
    CHECK(server >= 0 && client >= 0);
    /* Accepts the client's pending connection on the server socket. */
    conn = accept(server, NULL, NULL);
    CHECK(conn >= 0);

    memset(&s, 0, sizeof(s));
    ustream_fd_init(&s, client);
    /* ustream_printf returns the bytes written: "n=42" is 4. */
    CHECK(ustream_printf(&s.stream, "n=%d", 42) == 4);
    /* Leaves room for the terminator; buf was zero-filled, so after reading four bytes it is a C
       string. */
    CHECK(read(conn, buf, sizeof(buf) - 1) == 4);
    CHECK(strcmp(buf, "n=42") == 0);
    ustream_free(&s.stream);

    close(conn);
    close(client);
    close(server);
    unlink(path);
    rmdir(dir);
}

/* ---- md5, ulog, utils ---- */

static void test_misc(void)
{
    /* Expected digest of the three bytes "abc", compared with the result below. */
    static const unsigned char abc_md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                              0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    unsigned char digest[16];
    md5_ctx_t ctx;
    /* Buffer sized by the macro for encoding 3 bytes. */
    char b64[B64_ENCODE_LEN(3)];
    char plain[B64_DECODE_LEN(4)];
    char *extra;
    int *head;
    LIST_HEAD(a);
    LIST_HEAD(b);

    md5_begin(&ctx);
    md5_hash("abc", 3, &ctx);
    md5_end(digest, &ctx);
    CHECK(memcmp(digest, abc_md5, 16) == 0);

    ulog_open(ULOG_STDIO, LOG_USER, "c-api");
    /* Threshold set to warning, so the debug and info lines below print nothing. */
    ulog_threshold(LOG_WARNING);
    ULOG_DBG("not shown %d\n", 1);
    ULOG_INFO("not shown\n");
    ulog_close();

    CHECK(b64_encode("abc", 3, b64, sizeof(b64)) == 4 && strcmp(b64, "YWJj") == 0);
    CHECK(b64_decode(b64, plain, sizeof(plain)) == 3 && memcmp(plain, "abc", 3) == 0);

    /* One allocation holding the int followed by six extra bytes; "fits" plus its terminator is
       five, and freeing head releases both. */
    head = calloc_a(sizeof(int), &extra, (size_t)6);
    CHECK(head && extra && *head == 0);
    strcpy(extra, "fits");
    free(head);

    /* Compile-time check; it costs nothing at run time. */
    BUILD_BUG_ON(sizeof(uint16_t) != 2);
    CHECK(be32_to_cpu(cpu_to_be32(0x11223344u)) == 0x11223344u);
    /* 1000 rounds up to 1024, which is 2 to the power 10. */
    CHECK(cbuf_order(1000) == 10);
    /* Splicing an empty list leaves both lists empty. */
    list_splice_init(&b, &a);
    CHECK(list_empty(&a) && list_empty(&b));
}

/* ---- json_script ---- */

static int script_commands;

static void script_command(struct json_script_ctx *ctx, const char *name, struct blob_attr *cmd,
                           struct blob_attr *vars)
{
    (void)ctx;
    (void)cmd;
    (void)vars;
    /* Only the command "hit" is counted. */
    if (!strcmp(name, "hit"))
        script_commands++;
}

/* Builds the script in code rather than parsing JSON; the static buffer is reused on each call and
   freed before returning. */
static struct json_script_file *script_file(struct json_script_ctx *ctx, const char *name)
{
    static struct blob_buf b;
    struct json_script_file *f;
    void *script, *cmd, *expr;

    (void)ctx;
    /* [["if", ["eq", "MODE", "on"], ["hit", "%MODE%"]]] */
    blob_buf_init(&b, 0);
    script = blobmsg_open_array(&b, NULL);
    cmd = blobmsg_open_array(&b, NULL);
    blobmsg_add_string(&b, NULL, "if");
    expr = blobmsg_open_array(&b, NULL);
    blobmsg_add_string(&b, NULL, "eq");
    blobmsg_add_string(&b, NULL, "MODE");
    blobmsg_add_string(&b, NULL, "on");
    blobmsg_close_array(&b, expr);
    expr = blobmsg_open_array(&b, NULL);
    blobmsg_add_string(&b, NULL, "hit");
    blobmsg_add_string(&b, NULL, "%MODE%");
    blobmsg_close_array(&b, expr);
    blobmsg_close_array(&b, cmd);
    blobmsg_close_array(&b, script);
    /* The file is made from the contents of the outer array. */
    f = json_script_file_from_blobmsg(name, blob_data(b.head), (int)blob_len(b.head));
    blob_buf_free(&b);
    return f;
}

static void test_json_script(void)
{
    struct json_script_ctx ctx;
    struct blob_buf vars;

    memset(&ctx, 0, sizeof(ctx));
    memset(&vars, 0, sizeof(vars));
    ctx.handle_command = script_command;
    ctx.handle_file = script_file;
    json_script_init(&ctx);
    blob_buf_init(&vars, 0);
    blobmsg_add_string(&vars, "MODE", "on");
    /* MODE is "on", so the eq test holds and "hit" runs once. */
    json_script_run(&ctx, "rules", vars.head);
    CHECK(script_commands == 1);
    json_script_free(&ctx);
    blob_buf_free(&vars);
}

/* ---- ubus ACL entries ---- */

static void test_acl(void)
{
    struct ubus_acl_key key = {.user = "root", .group = "root", .object = "network"};
    struct acl_object *o;
    int n = 0;

    /* The check expects no entries to match this key. */
    acl_for_each(o, &key) n++;
    CHECK(n == 0);
}

int main(void)
{
    /* uloop is set up before any test, since runqueue needs the loop; failing here returns 2,
       apart from the 1 for failed checks. */
    if (uloop_init() < 0)
        return 2;
    test_avl();
    test_vlist();
    test_kvlist();
    test_safe_list();
    test_runqueue();
    test_ustream_usock();
    test_misc();
    test_json_script();
    test_acl();
    uloop_done();

    if (failures) {
        printf("ubox C API: %d checks failed\n", failures);
        return 1;
    }
    printf("ubox C API: all checks passed\n");
    return 0;
}
