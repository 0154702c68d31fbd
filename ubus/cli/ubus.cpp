// ubus: command-line client of the bus.
#include <libubox/blobmsg_json.h>
#include <libubus.h>

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *g_prog = "ubus";
const char *g_socket = nullptr;
// Timeout in seconds: call multiplies it by 1000 for ubus_invoke, and wait_for uses it even when
// -t is absent.
int g_timeout = 30;
// Set only by -t, so the event-loop commands can tell the default of 30 from an explicit value.
bool g_timeout_given = false;
bool g_simple = false;
bool g_verbose = false;
unsigned g_monitor_types = 0; // bit per message type; 0 = all
int g_monitor_dir = -1;       // -1 both, 0 received, 1 transmitted

const char *const kMsgTypeNames[] = {"hello",     "status",        "data",      "ping",
                                     "lookup",    "invoke",        "add_object", "remove_object",
                                     "subscribe", "unsubscribe",   "notify"};

int usage()
{
    fprintf(stderr,
            "Usage: %s [<options>] <command> [arguments...]\n"
            "Options:\n"
            " -s <socket>:\t\tSet the unix domain socket to connect to\n"
            " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
            " -S:\t\t\tUse simplified output (for scripts)\n"
            " -v:\t\t\tMore verbose output\n"
            " -m <type>:\t\t(for monitor): include a specific message type\n"
            "\t\t\t(can be used more than once)\n"
            " -M <r|t>\t\t(for monitor): only capture received or transmitted traffic\n"
            "\n"
            "Commands:\n"
            " - list [<path>]\t\t\tList objects\n"
            " - call <path> <method> [<message>]\tCall an object method\n"
            " - subscribe <path> [<path>...]\tSubscribe to object(s) notifications\n"
            " - listen [<path>...]\t\t\tListen for events\n"
            " - send <type> [<message>]\t\tSend an event\n"
            " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
            " - monitor\t\t\t\tMonitor ubus traffic\n"
            "\n",
            g_prog);
    // Returning 1 lets main use the result directly as the exit status.
    return 1;
}

// Blob buffer released on scope exit.
struct Buf {
    blob_buf b{};
    Buf() { blob_buf_init(&b, 0); }
    ~Buf() { blob_buf_free(&b); }
};

// malloc'd text released on scope exit.
struct Text {
    char *s;
    explicit Text(char *p) : s(p) {}
    ~Text() { free(s); }
    // Yields "" for a null pointer, so printf never receives null when formatting fails.
    const char *c_str() const { return s ? s : ""; }
};

const char *type_name(void *, blob_attr *attr)
{
    // Only integer values are type codes in a signature; returning nullptr leaves any other value
    // to the formatter's own rendering.
    if (blob_id(attr) != BLOBMSG_TYPE_INT32)
        return nullptr;
    switch (blobmsg_get_u32(attr)) {
    // The returned text is used as the JSON value, so each name carries its own quotes.
    case BLOBMSG_TYPE_INT8: return "\"Boolean\"";
    case BLOBMSG_TYPE_INT32: return "\"Integer\"";
    case BLOBMSG_TYPE_STRING: return "\"String\"";
    case BLOBMSG_TYPE_ARRAY: return "\"Array\"";
    case BLOBMSG_TYPE_TABLE: return "\"Table\"";
    default: return "\"(unknown)\"";
    }
}

void list_cb(ubus_context *, ubus_object_data *obj, void *)
{
    // A bare path is printed unless -v is given without -S; the id and method signatures appear
    // only in verbose output.
    if (!g_verbose || g_simple) {
        printf("%s\n", obj->path);
        return;
    }
    printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature)
        return;
    blob_attr *cur;
    size_t rem;
    blob_for_each_attr(cur, obj->signature, rem)
    {
        Text s(blobmsg_format_json_with_cb(cur, false, type_name, nullptr, -1));
        printf("\t%s\n", s.c_str());
    }
}

int cmd_list(ubus_context *ctx, int argc, char **argv)
{
    // No argument gives a null path to ubus_lookup, and more than one returns -2, which main turns
    // into the usage text.
    if (argc > 1)
        return -2;
    return ubus_lookup(ctx, argc ? argv[0] : nullptr, list_cb, nullptr);
}

void call_data_cb(ubus_request *, int, blob_attr *msg)
{
    // -S passes an indent of -1 so each reply is printed on one line for scripts; otherwise the
    // reply is indented starting at level 0.
    Text s(blobmsg_format_json_indent(msg, true, g_simple ? -1 : 0));
    printf("%s\n", s.c_str());
}

int call_failed(int argc, char **argv, int status)
{
    // With -S, or when stderr is a terminal, the status is returned unchanged and main reports it;
    // otherwise the full command line is printed here and the status is returned negated.
    if (g_simple)
        return status;
    if (isatty(STDERR_FILENO))
        return status;
    fputs("Command failed: ubus call ", stderr);
    for (int i = 0; i < argc; i++)
        fprintf(stderr, "%s ", argv[i]);
    fprintf(stderr, "(%s)\n", ubus_strerror(status));
    return -status;
}

int cmd_call(ubus_context *ctx, int argc, char **argv)
{
    if (argc < 2 || argc > 3)
        return -2;
    Buf b;
    // The optional third argument must be JSON that becomes the request body; without it an empty
    // message is sent.
    if (argc == 3 && !blobmsg_add_json_from_string(&b.b, argv[2]))
        return call_failed(argc, argv, UBUS_STATUS_PARSE_ERROR);
    uint32_t id = 0; // a path the caller may not see answers without an id
    int rc = ubus_lookup_id(ctx, argv[0], &id);
    if (rc)
        return rc;
    rc = ubus_invoke(ctx, id, argv[1], b.b.head, call_data_cb, nullptr, g_timeout * 1000);
    return rc ? call_failed(argc, argv, rc) : 0;
}

void print_event(const char *type, blob_attr *msg)
{
    Text s(blobmsg_format_json(msg, true));
    printf("{ \"%s\": %s }\n", type, s.c_str());
    fflush(stdout);
}

void event_cb(ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg)
{
    print_event(type, msg);
}

// Shared one-shot timer whose callback ends the running uloop; it is used by run_loop and
// cmd_wait_for to bound how long they wait.
uloop_timeout g_end_timer = {{nullptr, nullptr}, false, [](uloop_timeout *) { uloop_end(); }, {}};

void run_loop(ubus_context *ctx)
{
    uloop_init();
    ubus_add_uloop(ctx);
    // The end timer is armed only when -t was given with a positive value, so by default listen,
    // subscribe and monitor run until the loop is ended elsewhere; with -t 5 the loop stops after
    // 5000 ms.
    if (g_timeout_given && g_timeout > 0)
        uloop_timeout_set(&g_end_timer, g_timeout * 1000);
    uloop_run();
    uloop_done();
}

int cmd_listen(ubus_context *ctx, int argc, char **argv)
{
    // Static so the handler stays at a fixed address for as long as the loop runs; it is zeroed on
    // entry before use.
    static ubus_event_handler listener;
    memset(&listener, 0, sizeof(listener));
    listener.cb = event_cb;
    const char *all[] = {"*"};
    // With no arguments a single "*" pattern is registered; otherwise each argument is registered
    // as its own pattern, and the first failure stops the command.
    const char *const *patterns = argc ? const_cast<const char *const *>(argv) : all;
    int n = argc ? argc : 1;
    for (int i = 0; i < n; i++) {
        int rc = ubus_register_event_handler(ctx, &listener, patterns[i]);
        if (rc) {
            if (!g_simple)
                fprintf(stderr, "Error while registering for event '%s': %s\n", patterns[i],
                        ubus_strerror(rc));
            return -1;
        }
    }
    run_loop(ctx);
    return 0;
}

int notify_cb(ubus_context *, ubus_object *, ubus_request_data *, const char *method,
              blob_attr *msg)
{
    print_event(method, msg);
    return 0;
}

int cmd_subscribe(ubus_context *ctx, int argc, char **argv)
{
    if (argc < 1) {
        if (!g_simple)
            fprintf(stderr, "You need to specify an object to subscribe to\n");
        return -1;
    }
    // Static for the same reason as the listen handler: it must outlive this call while the loop
    // delivers notifications to notify_cb.
    static ubus_subscriber sub;
    memset(&sub, 0, sizeof(sub));
    sub.cb = notify_cb;
    int rc = ubus_register_subscriber(ctx, &sub);
    // Stops at the first failed lookup or subscribe, so later paths are never tried.
    for (int i = 0; !rc && i < argc; i++) {
        uint32_t id;
        rc = ubus_lookup_id(ctx, argv[i], &id);
        if (!rc)
            rc = ubus_subscribe(ctx, &sub, id);
    }
    if (rc) {
        if (!g_simple)
            fprintf(stderr, "Error while registering for event '%s': %s\n", argv[0],
                    ubus_strerror(rc));
        return -1;
    }
    run_loop(ctx);
    return 0;
}

int cmd_send(ubus_context *ctx, int argc, char **argv)
{
    if (argc < 1 || argc > 2)
        return -2;
    Buf b;
    // A JSON body that cannot be parsed yields a positive status, which main reports as a failure.
    if (argc == 2 && !blobmsg_add_json_from_string(&b.b, argv[1]))
        return UBUS_STATUS_PARSE_ERROR;
    return ubus_send_event(ctx, argv[0], b.b.head);
}

// Objects wait_for still waits for: the command's arguments, crossed out as they appear.
char **g_waiting;
int g_n_waiting;

// Every matching entry is crossed out, so a path given twice is satisfied by a single appearance.
void stop_waiting(const char *path)
{
    for (int i = 0; i < g_n_waiting; i++) {
        if (g_waiting[i] && !strcmp(g_waiting[i], path))
            g_waiting[i] = nullptr;
    }
}

bool still_waiting()
{
    for (int i = 0; i < g_n_waiting; i++)
        if (g_waiting[i])
            return true;
    return false;
}

void wait_event_cb(ubus_context *, ubus_event_handler *, const char *, blob_attr *msg)
{
    static const blobmsg_policy policy = {"path", BLOBMSG_TYPE_STRING};
    blob_attr *path;
    // Reads only the "path" string from the event payload; an event without one is ignored.
    blobmsg_parse(&policy, 1, &path, blob_data(msg), unsigned(blob_len(msg)));
    if (!path)
        return;
    stop_waiting(blobmsg_get_string(path));
    if (!still_waiting())
        uloop_end();
}

int cmd_wait_for(ubus_context *ctx, int argc, char **argv)
{
    if (argc < 1)
        return -2;
    static ubus_event_handler handler;
    memset(&handler, 0, sizeof(handler));
    handler.cb = wait_event_cb;
    // The handler is registered before the lookups below, so an object added between a lookup and
    // the start of the loop still crosses itself out.
    int rc = ubus_register_event_handler(ctx, &handler, "ubus.object.add");
    if (rc)
        return rc;
    // g_waiting aliases argv, whose entries are set to nullptr as objects are found.
    g_waiting = argv;
    g_n_waiting = argc;
    for (int i = 0; i < argc; i++) {
        uint32_t id;
        if (argv[i] && ubus_lookup_id(ctx, argv[i], &id) == UBUS_STATUS_OK)
            stop_waiting(argv[i]);
    }
    if (!still_waiting())
        return 0;
    // A timeout of 0 or less (e.g. -t abc, which atoi reads as 0) fails at once rather than
    // waiting with no limit.
    if (g_timeout <= 0)
        return UBUS_STATUS_TIMEOUT;
    uloop_init();
    ubus_add_uloop(ctx);
    uloop_timeout_set(&g_end_timer, g_timeout * 1000);
    uloop_run();
    uloop_done();
    // The loop ends either from wait_event_cb once nothing is left or from the timer, so the
    // remaining entries tell which one it was.
    return still_waiting() ? UBUS_STATUS_TIMEOUT : 0;
}

void monitor_cb(ubus_context *, uint32_t, blob_attr *msg)
{
    // Indexes into tb for the monitor envelope fields; SEQ is parsed but not required.
    enum { CLIENT, PEER, SEND, SEQ, TYPE, DATA, N };
    static const blob_attr_info info[N] = {
        {BLOB_ATTR_INT32, 0, 0, nullptr}, {BLOB_ATTR_INT32, 0, 0, nullptr},
        {BLOB_ATTR_INT8, 0, 0, nullptr},  {BLOB_ATTR_INT32, 0, 0, nullptr},
        {BLOB_ATTR_INT32, 0, 0, nullptr}, {BLOB_ATTR_NESTED, 0, 0, nullptr},
    };
    blob_attr *tb[N];
    blob_parse(msg, tb, info, N);
    if (!tb[CLIENT] || !tb[PEER] || !tb[SEND] || !tb[TYPE] || !tb[DATA])
        return;
    bool sent = blob_get_u8(tb[SEND]);
    uint32_t type = blob_get_u32(tb[TYPE]);
    // sent is 1 for transmitted traffic, matching -M t (1) and -M r (0).
    if (g_monitor_dir >= 0 && g_monitor_dir != int(sent))
        return;
    // Types 32 and above are dropped when filtering, because 1u << type would overflow; e.g. -m
    // invoke sets bit 5 (0x20) and passes only type 5.
    if (g_monitor_types && (type >= 32 || !(g_monitor_types & (1u << type))))
        return;

    // The message's attributes, each valid one once (the last of a kind wins), in attribute order.
    constexpr blob_attr_info any = {BLOB_ATTR_UNSPEC, 0, 0, nullptr};
    constexpr blob_attr_info i32 = {BLOB_ATTR_INT32, 0, 0, nullptr};
    constexpr blob_attr_info i8 = {BLOB_ATTR_INT8, 0, 0, nullptr};
    constexpr blob_attr_info str = {BLOB_ATTR_STRING, 0, 0, nullptr};
    constexpr blob_attr_info nested = {BLOB_ATTR_NESTED, 0, 0, nullptr};
    static const blob_attr_info policy[UBUS_ATTR_MAX] = {
        any, i32 /* status */, str /* objpath */, i32 /* objid */, str /* method */,
        i32 /* objtype */, nested /* signature */, nested /* data */, any /* target */,
        i8 /* active */, i8 /* no_reply */, any /* subscribers */, str /* user */, str /* group */,
    };
    // A null key drops that attribute from the output even when it parsed.
    static const char *const keys[UBUS_ATTR_MAX] = {
        nullptr, "status", "objpath", "objid",  "method", "objtype", "signature",
        "data",  nullptr,  "active",  "no_reply", nullptr, "user",   "group"};
    blob_attr *attrs[UBUS_ATTR_MAX];
    blob_parse(tb[DATA], attrs, policy, UBUS_ATTR_MAX);
    Buf b;
    for (int id = 0; id < UBUS_ATTR_MAX; id++) {
        blob_attr *cur = attrs[id];
        if (!cur || !keys[id])
            continue;
        // The policy type chosen above decides how each attribute is copied; byte flags become
        // booleans through != 0 and nested attributes are copied as a table.
        switch (policy[id].type) {
        case BLOB_ATTR_INT32: blobmsg_add_u32(&b.b, keys[id], blob_get_u32(cur)); break;
        case BLOB_ATTR_INT8: blobmsg_add_u8(&b.b, keys[id], blob_get_u8(cur) != 0); break;
        case BLOB_ATTR_STRING: blobmsg_add_string(&b.b, keys[id], blob_get_string(cur)); break;
        case BLOB_ATTR_NESTED:
            blobmsg_add_field(&b.b, BLOBMSG_TYPE_TABLE, keys[id], blob_data(cur),
                              unsigned(blob_len(cur)));
            break;
        default: break;
        }
    }
    // Sixteen bytes hold the longest name, "remove_object" (13 characters), and any unsigned
    // number printed as a fallback.
    char tname[16];
    if (type < sizeof(kMsgTypeNames) / sizeof(kMsgTypeNames[0]))
        snprintf(tname, sizeof(tname), "%s", kMsgTypeNames[type]);
    else
        snprintf(tname, sizeof(tname), "%u", type);
    Text s(blobmsg_format_json(b.b.head, true));
    printf("%s %08x #%08x %14s: %s\n", sent ? "->" : "<-", blob_get_u32(tb[CLIENT]),
           blob_get_u32(tb[PEER]), tname, s.c_str());
    fflush(stdout);
}

int cmd_monitor(ubus_context *ctx, int, char **)
{
    // The callback must be set before monitoring starts, and monitoring is stopped only after the
    // loop returns.
    ctx->monitor_cb = monitor_cb;
    int rc = ubus_monitor_start(ctx);
    if (rc)
        return rc;
    run_loop(ctx);
    ubus_monitor_stop(ctx);
    return 0;
}

struct Command {
    const char *name;
    int (*run)(ubus_context *, int, char **);
};

const Command kCommands[] = {
    {"list", cmd_list},         {"call", cmd_call}, {"subscribe", cmd_subscribe},
    {"listen", cmd_listen},     {"send", cmd_send}, {"wait_for", cmd_wait_for},
    {"monitor", cmd_monitor},
};

int add_monitor_type(const char *name)
{
    for (unsigned i = 0; i < sizeof(kMsgTypeNames) / sizeof(kMsgTypeNames[0]); i++) {
        if (!strcmp(name, kMsgTypeNames[i])) {
            // Each -m adds one bit; an unknown name returns -1 and main prints the usage text.
            g_monitor_types |= 1u << i;
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    g_prog = argv[0];
    int ch;
    while ((ch = getopt(argc, argv, "m:M:vs:t:S")) != -1) {
        switch (ch) {
        case 's': g_socket = optarg; break;
        case 't':
            // atoi reads non-numeric text as 0, which disables the end timer for the event-loop
            // commands.
            g_timeout = atoi(optarg);
            g_timeout_given = true;
            break;
        case 'S': g_simple = true; break;
        case 'v': g_verbose = true; break;
        case 'm':
            if (add_monitor_type(optarg) < 0)
                return usage();
            break;
        case 'M':
            if (!strcmp(optarg, "r"))
                g_monitor_dir = 0;
            else if (!strcmp(optarg, "t"))
                g_monitor_dir = 1;
            else
                return usage();
            break;
        default: return usage();
        }
    }
    argc -= optind;
    argv += optind;
    if (argc < 1)
        return usage();

    ubus_context *ctx = ubus_connect(g_socket);
    if (!ctx) {
        if (!g_simple)
            fprintf(stderr, "Failed to connect to ubus\n");
        // The exit status is the low byte of -1, that is 255.
        return -1 & 0xff;
    }

    // An unknown command keeps -2 and so prints the usage text, the same as a command rejecting
    // its arguments.
    int ret = -2;
    for (const Command &c : kCommands) {
        if (!strcmp(c.name, argv[0])) {
            ret = c.run(ctx, argc - 1, argv + 1);
            break;
        }
    }
    // Positive results are ubus status codes and get a message here; a negative one other than -2
    // has already been reported or is silent under -S.
    if (ret > 0 && !g_simple)
        fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
    else if (ret == -2)
        usage();
    ubus_free(ctx);
    // Only the low 8 bits reach the exit status: -2 becomes 254, while a positive ubus status
    // passes through unchanged.
    return ret & 0xff;
}
