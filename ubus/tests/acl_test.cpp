// Access lists of the bus daemon: a daemon with its own rule folder and user database, the
// probe server as root, and clients that connect as other users (forked children that drop
// to that user's ids). Needs root (credentials and a private mount namespace).
#include "bus_fixture.h"

#include <libubox/blobmsg_json.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using bustest::env_or;

struct Identity {
    const char *name;
    uid_t uid;
    gid_t gid;
    // The daemon ignores these and reads supplementary groups from its own group database, as the
    // comment says; kMateInTeam uses this to carry group 4300 that the database does not give it.
    std::vector<gid_t> process_groups; // what the client itself carries; the daemon reads
                                       // supplementary groups from the group database
};

const Identity kRoot{"root", 0, 0, {}};
const Identity kUser{"aclusr", 4242, 4242, {}};
const Identity kMate{"aclmate", 4243, 4243, {}};
const Identity kMateInTeam{"aclmate+aclteam", 4243, 4243, {4300}};
const Identity kNobody{"nobody", 65534, 65534, {}};

// The daemon's user database: aclusr is a member of aclteam there, aclmate is not.
const char kPasswd[] = "root:x:0:0:root:/root:/bin/sh\n"
                       "aclusr:x:4242:4242::/nonexistent:/usr/sbin/nologin\n"
                       "aclmate:x:4243:4243::/nonexistent:/usr/sbin/nologin\n"
                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
// Only aclusr is listed as a member of aclteam (4300), so kMateInTeam's process group 4300 is not
// backed by the database.
const char kGroup[] = "root:x:0:\n"
                      "aclusr:x:4242:\n"
                      "aclmate:x:4243:\n"
                      "aclteam:x:4300:aclusr\n"
                      "nogroup:x:65534:\n";

// Each rule file is written with this mode and owner, which decide whether the daemon reads it.
struct RuleFile {
    const char *name;
    const char *text;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// Every file the daemon must skip grants aclmate the sending of one event of its own name,
// so each refused send shows that one file was left out.
const RuleFile kFiles[] = {
    {"user.json",
     R"({"user":"aclusr",
         "access":{"probe":{"methods":["echo","status"]},"probe.oth*":{"methods":["*"]}},
         "publish":["usr.*"],"subscribe":["probe"],"listen":["probe.*"],"send":["usr.ev"]})",
     0644, 0, 0},
    {"team.json", R"({"group":"aclteam","access":{"probe":{"methods":["multi"]}}})", 0644, 0, 0},
    {"mate.json",
     R"({"group":"aclmate",
         "access":{"probe":{"methods":["types"]},"usr.*":{"methods":["get"],"acl":{"level":3}}},
         "send":["good.ev"]})",
     0644, 0, 0},
    {"both.json", R"({"user":"nobody","group":"aclmate","send":["both.ev"]})", 0644, 0, 0},
    {"strict.json", R"({"user":"aclmate","send":["good.strict"]})", 0600, 0, 0},
    {"groupexec.json", R"({"user":"aclmate","send":["good.gx"]})", 0750, 0, 0},
    {"bad-owner.json", R"({"user":"aclmate","send":["bad.owner"]})", 0644, 4243, 0},
    {"bad-group.json", R"({"user":"aclmate","send":["bad.group"]})", 0644, 0, 4243},
    {"bad-gw.json", R"({"user":"aclmate","send":["bad.gw"]})", 0664, 0, 0},
    {"bad-ww.json", R"({"user":"aclmate","send":["bad.ww"]})", 0646, 0, 0},
    {"bad-wx.json", R"({"user":"aclmate","send":["bad.wx"]})", 0645, 0, 0},
    {"anon.json", R"({"send":["bad.anon"]})", 0644, 0, 0},
    {"broken.json", R"({"user":"aclmate","send":["bad.broken"])", 0644, 0, 0},
    {"other.txt", R"({"user":"aclmate","send":["bad.txt"]})", 0644, 0, 0},
};

// Writes to a .tmp file, sets owner and mode, and only then renames it over the target, so the
// daemon never sees the final name with the wrong owner, mode or partial content; an ASSERT
// failure here returns only from this helper.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644,
                uid_t uid = 0, gid_t gid = 0)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(chown(tmp.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

class AclTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After GTEST_SKIP, dir_ stays empty, so TearDown skips removing the directory.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        char tmpl[] = "/tmp/acltest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // mkdtemp creates the directory with mode 0700; 0755 lets the non-root clients reach the
        // socket inside.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0); // other users reach the socket
        sock_ = dir_ + "/ubus.sock";
        acl_dir_ = dir_ + "/acl.d";
        ASSERT_EQ(mkdir(acl_dir_.c_str(), 0755), 0);
        write_file(dir_ + "/passwd", kPasswd);
        write_file(dir_ + "/group", kGroup);
        for (const RuleFile &f : kFiles)
            write_file(acl_dir_ + "/" + f.name, f.text, f.mode, f.uid, f.gid);

        start_daemon();
        // The probe server runs as root and finds the test's daemon through UBUS_SOCKET.
        probe_ = bustest::spawn({env_or("PROBE_SERVER", PROBE_SERVER_PATH)},
                                {"UBUS_SOCKET=" + sock_});
        root_ = ubus_connect(sock_.c_str());
        ASSERT_NE(root_, nullptr);
        // Polls for up to about 5 s (500 × 10 ms) until probe.other can be looked up, and only
        // then reads both ids.
        for (int i = 0; i < 500 && lookup(root_, "probe.other") == 0; i++)
            usleep(10000);
        probe_id_ = lookup(root_, "probe");
        other_id_ = lookup(root_, "probe.other");
        ASSERT_NE(probe_id_, 0u) << "probe server did not register";
        ASSERT_NE(other_id_, 0u);
    }

    void TearDown() override
    {
        if (root_)
            ubus_free(root_);
        bustest::stop(probe_);
        bustest::stop(ubusd_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    // The daemon sees the test's user database over its /etc in a mount namespace of its own.
    void start_daemon()
    {
        const std::string ubusd = env_or("UBUSD", UBUSD_PATH);
        ubusd_ = fork();
        if (ubusd_ == 0) {
            // The child first makes a new mount namespace and marks all mounts private, so the
            // bind mounts of the test passwd and group files over /etc stay inside this daemon's
            // view; exit code 126 means this setup failed and 127 means exec failed.
            if (unshare(CLONE_NEWNS) < 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
                mount((dir_ + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) < 0 ||
                mount((dir_ + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) < 0)
                _exit(126);
            execl(ubusd.c_str(), ubusd.c_str(), "-s", sock_.c_str(), "-A", acl_dir_.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // The daemon counts as started once its socket file exists, waiting up to about 5 s.
        for (int i = 0; i < 500 && access(sock_.c_str(), F_OK) != 0; i++)
            usleep(10000);
        ASSERT_EQ(access(sock_.c_str(), F_OK), 0) << "ubusd did not start";
    }

    // Returns 0 when the lookup fails, because the error code is dropped and id keeps its initial
    // 0.
    static uint32_t lookup(ubus_context *ctx, const char *path)
    {
        uint32_t id = 0;
        ubus_lookup_id(ctx, path, &id);
        return id;
    }

    // Runs `op` in a child with `who`'s ids, connected to the bus; returns its text.
    std::string as(const Identity &who, const std::function<std::string(ubus_context *)> &op)
    {
        int p[2];
        if (pipe(p) < 0)
            return "pipe failed";
        // Flushes stdio before fork so output buffered in the parent is not written a second time
        // by the child.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            std::string out;
            // Supplementary groups and gid must be set while still root; after setuid to another
            // user, setgroups and setgid would fail.
            if (setgroups(who.process_groups.size(), who.process_groups.data()) < 0 ||
                setgid(who.gid) < 0 || setuid(who.uid) < 0) {
                out = "cannot become " + std::string(who.name);
            } else if (ubus_context *ctx = ubus_connect(sock_.c_str())) {
                out = op(ctx);
                ubus_free(ctx);
            } else {
                out = "no connection";
            }
            (void)!write(p[1], out.data(), out.size());
            // _exit keeps the child from running the test framework's teardown or any exit
            // handlers.
            _exit(0);
        }
        close(p[1]);
        std::string out = bustest::drain(p[0]);
        close(p[0]);
        int st;
        waitpid(pid, &st, 0);
        return out;
    }

    std::string dir_, sock_, acl_dir_;
    pid_t ubusd_ = -1, probe_ = -1;
    ubus_context *root_ = nullptr;
    uint32_t probe_id_ = 0, other_id_ = 0;
};

// --- Operations a client performs; each answers with the status (or what it saw) as text.

std::string listing(ubus_context *ctx)
{
    std::string out;
    // A null path lists every object the caller may see; each one is added as "path(method,...)"
    // with a space between objects, for example "probe(echo,status,multi) probe.other(noop)".
    ubus_lookup(
        ctx, nullptr,
        [](ubus_context *, ubus_object_data *o, void *priv) {
            auto &s = *static_cast<std::string *>(priv);
            s += s.empty() ? "" : " ";
            s += std::string(o->path) + "(";
            blob_attr *m;
            size_t rem;
            bool first = true;
            blob_for_each_attr(m, o->signature, rem)
            {
                s += (first ? "" : ",") + std::string(blobmsg_name(m));
                first = false;
            }
            s += ")";
        },
        &out);
    return out;
}

// As the command line calls: look the path up, then invoke whatever id that gave.
std::string call(ubus_context *ctx, const char *path, const char *method)
{
    uint32_t id = 0;
    // A lookup failure is returned as its own status code; only when the lookup succeeds is the
    // call made, with a 3 s timeout.
    if (int rc = ubus_lookup_id(ctx, path, &id))
        return std::to_string(rc);
    return std::to_string(ubus_invoke(ctx, id, method, nullptr, nullptr, nullptr, 3000));
}

std::string publish(ubus_context *ctx, const char *path)
{
    // The method table, type and object are static because the registered object stays linked to
    // the context after this function returns.
    static const ubus_method methods[] = {{"get", nullptr, 0, 0, nullptr, 0}};
    static ubus_object_type type = UBUS_OBJECT_TYPE("acltest", methods);
    static ubus_object obj{};
    // An empty path registers the object with no name at all; the test expects that to succeed
    // even for a non-root user.
    obj.name = *path ? path : nullptr;
    obj.type = &type;
    obj.methods = methods;
    obj.n_methods = 1;
    return std::to_string(ubus_add_object(ctx, &obj));
}

std::string subscribe(ubus_context *ctx, const char *path)
{
    uint32_t id = 0;
    if (int rc = ubus_lookup_id(ctx, path, &id))
        return std::to_string(rc);
    // Static for the same reason as the published object: the registered subscriber must outlive
    // this call.
    static ubus_subscriber sub{};
    if (int rc = ubus_register_subscriber(ctx, &sub))
        return "register " + std::to_string(rc);
    return std::to_string(ubus_subscribe(ctx, &sub, id));
}

std::string listen(ubus_context *ctx, const char *pattern)
{
    static ubus_event_handler ev{};
    // The callback does nothing; only the status of the registration is checked.
    ev.cb = [](ubus_context *, ubus_event_handler *, const char *, blob_attr *) {};
    return std::to_string(ubus_register_event_handler(ctx, &ev, pattern));
}

std::string send_event(ubus_context *ctx, const char *name)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    // The event carries an empty message; only the send status matters.
    int rc = ubus_send_event(ctx, name, b.head);
    blob_buf_free(&b);
    return std::to_string(rc);
}

// The ACL object's answer to "query", as compact JSON, after publishing `path` if given.
std::string query(ubus_context *ctx, const char *path = nullptr, const char *method = "query")
{
    std::string out;
    if (path) {
        std::string rc = publish(ctx, path);
        if (rc != "0")
            return "publish " + rc;
    }
    // Invokes the ACL system object by its fixed id, with no lookup; each reply is appended to out
    // as compact JSON, and "(bad)" is added if formatting fails.
    int rc = ubus_invoke(
        ctx, UBUS_SYSTEM_OBJECT_ACL, method, nullptr,
        [](ubus_request *req, int, blob_attr *msg) {
            char *json = blobmsg_format_json(msg, true);
            *static_cast<std::string *>(req->priv) += json ? json : "(bad)";
            free(json);
        },
        &out, 3000);
    // A non-zero status is returned as "status N" instead of the collected JSON.
    return rc ? "status " + std::to_string(rc) : out;
}

TEST_F(AclTest, ListingShowsOnlyTheMethodsACallerMayUse)
{
    // Root sees every method; aclusr gets its own rules plus aclteam's "multi" from the database,
    // and "probe.oth*" lets it see probe.other; aclmate and kMateInTeam see the same thing; nobody
    // sees nothing.
    const struct {
        const Identity *who;
        const char *expected;
    } cases[] = {
        {&kRoot, "probe(echo,status,multi,types,defer,hang,quit,notify,event) probe.other(noop)"},
        // own rules, its group from the group database, and a prefix pattern
        {&kUser, "probe(echo,status,multi) probe.other(noop)"},
        // its primary group only: being in aclteam in its own process does not count
        {&kMate, "probe(types)"},
        {&kMateInTeam, "probe(types)"},
        {&kNobody, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who->name);
        EXPECT_EQ(as(*c.who, listing), c.expected);
    }
}

TEST_F(AclTest, RightsOfEachKindAreGrantedOnlyByMatchingRules)
{
    // The expected outcomes are compared as the text of the status codes that the operation
    // helpers return.
    const std::string ok = "0", denied = std::to_string(UBUS_STATUS_PERMISSION_DENIED),
                      not_found = std::to_string(UBUS_STATUS_NOT_FOUND),
                      invalid = std::to_string(UBUS_STATUS_INVALID_ARGUMENT);
    const uint32_t probe = probe_id_, other = other_id_;
    using Op = std::function<std::string(ubus_context *)>;
    // Invokes by raw id with no lookup, so an object that a lookup hides (NOT_FOUND) can be shown
    // to refuse the call itself (PERMISSION_DENIED).
    auto by_id = [](uint32_t id, const char *method) -> Op {
        return [id, method](ubus_context *ctx) {
            return std::to_string(ubus_invoke(ctx, id, method, nullptr, nullptr, nullptr, 3000));
        };
    };
    // Turns a helper that takes one string into an Op; the pointer a is kept by value, so it must
    // point to a string literal.
    auto op = [](auto fn, const char *a) -> Op {
        return [fn, a](ubus_context *ctx) { return fn(ctx, a); };
    };
    auto call_op = [](const char *path, const char *method) -> Op {
        return [path, method](ubus_context *ctx) { return call(ctx, path, method); };
    };
    const struct {
        const Identity *who;
        const char *what;
        Op op;
        std::string expected;
    } cases[] = {
        // calls: a method outside the rules is refused; an object with none is not found
        {&kRoot, "call probe echo", call_op("probe", "echo"), ok},
        {&kUser, "call probe echo", call_op("probe", "echo"), ok},
        {&kUser, "call probe status", call_op("probe", "status"), ok},
        {&kUser, "call probe multi (group)", call_op("probe", "multi"), ok},
        {&kUser, "call probe types", call_op("probe", "types"), denied},
        {&kUser, "call probe.other noop (prefix)", call_op("probe.other", "noop"), ok},
        {&kMate, "call probe types", call_op("probe", "types"), ok},
        {&kMate, "call probe echo", call_op("probe", "echo"), denied},
        {&kMateInTeam, "call probe multi", call_op("probe", "multi"), denied},
        {&kMate, "call probe.other noop", call_op("probe.other", "noop"), not_found},
        {&kNobody, "call probe echo", call_op("probe", "echo"), not_found},
        {&kNobody, "invoke probe echo by id", by_id(probe, "echo"), denied},
        {&kMate, "invoke probe.other noop by id", by_id(other, "noop"), denied},
        // publishing a path
        {&kUser, "publish usr.obj", op(publish, "usr.obj"), ok},
        {&kUser, "publish probe.mine", op(publish, "probe.mine"), invalid},
        {&kUser, "publish without a path", op(publish, ""), ok},
        {&kNobody, "publish usr.obj", op(publish, "usr.obj"), invalid},
        {&kRoot, "publish any.where", op(publish, "any.where"), ok},
        // subscribing
        {&kUser, "subscribe probe", op(subscribe, "probe"), ok},
        {&kUser, "subscribe probe.other", op(subscribe, "probe.other"), not_found},
        {&kNobody, "subscribe probe", op(subscribe, "probe"), not_found},
        {&kRoot, "subscribe probe.other", op(subscribe, "probe.other"), ok},
        // listening: the registered pattern itself must fall under a rule
        {&kUser, "listen probe.x", op(listen, "probe.x"), ok},
        {&kUser, "listen probe.*", op(listen, "probe.*"), ok},
        {&kUser, "listen *", op(listen, "*"), denied},
        {&kUser, "listen probe", op(listen, "probe"), denied},
        {&kNobody, "listen probe.x", op(listen, "probe.x"), denied},
        {&kRoot, "listen *", op(listen, "*"), ok},
        // sending; which files count (owner, mode, name, content)
        {&kUser, "send usr.ev", op(send_event, "usr.ev"), ok},
        {&kUser, "send usr.ev2 (exact pattern)", op(send_event, "usr.ev2"), denied},
        {&kNobody, "send usr.ev", op(send_event, "usr.ev"), denied},
        {&kRoot, "send any.ev", op(send_event, "any.ev"), ok},
        {&kMate, "send good.ev", op(send_event, "good.ev"), ok},
        {&kMate, "send good.strict (mode 0600)", op(send_event, "good.strict"), ok},
        {&kMate, "send good.gx (mode 0750)", op(send_event, "good.gx"), ok},
        {&kNobody, "send both.ev (user wins over group)", op(send_event, "both.ev"), ok},
        {&kMate, "send both.ev (group ignored)", op(send_event, "both.ev"), denied},
        {&kMate, "send bad.owner (file not root's)", op(send_event, "bad.owner"), denied},
        {&kMate, "send bad.group (group not root)", op(send_event, "bad.group"), denied},
        {&kMate, "send bad.gw (group-writable)", op(send_event, "bad.gw"), denied},
        {&kMate, "send bad.ww (world-writable)", op(send_event, "bad.ww"), denied},
        {&kMate, "send bad.wx (world-executable)", op(send_event, "bad.wx"), denied},
        {&kMate, "send bad.anon (no user or group)", op(send_event, "bad.anon"), denied},
        {&kMate, "send bad.broken (not JSON)", op(send_event, "bad.broken"), denied},
        {&kMate, "send bad.txt (not *.json)", op(send_event, "bad.txt"), denied},
    };
    // Each case runs in its own forked child with a fresh connection, so objects, subscribers and
    // handlers do not carry over between cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.who->name) + ": " + c.what);
        EXPECT_EQ(as(*c.who, c.op), c.expected);
    }
}

// The published usr.obj falls under mate.json's "usr.*", which the daemon reports as obj "usr."
// with aclmate's acl block; aclusr's own rules carry no acl block and are not listed.
TEST_F(AclTest, QueryDescribesTheRulesOfTheCallersOwnObjects)
{
    // aclusr owns usr.obj, which mate.json's "usr.*" rule covers with an acl block.
    EXPECT_EQ(as(kUser, [](ubus_context *ctx) { return query(ctx, "usr.obj"); }),
              R"({"seq":1,"acl":[{"obj":"usr.","group":"aclmate","acl":{"level":3}}]})");
    EXPECT_EQ(as(kNobody, [](ubus_context *ctx) { return query(ctx); }), R"({"seq":1,"acl":[]})");
    // Any method other than "query" on the ACL object gives INVALID_COMMAND.
    EXPECT_EQ(as(kRoot, [](ubus_context *ctx) { return query(ctx, nullptr, "other"); }),
              "status " + std::to_string(UBUS_STATUS_INVALID_COMMAND));
}

TEST_F(AclTest, HangupReloadsTheRulesAndAnnouncesTheNewSequence)
{
    auto echo = [](ubus_context *ctx) { return call(ctx, "probe", "echo"); };
    // Before the reload, aclmate's only method on probe is "types", so "echo" is refused.
    ASSERT_EQ(as(kMate, echo), std::to_string(UBUS_STATUS_PERMISSION_DENIED));

    // Static because the callback is a captureless lambda, which cannot refer to a local variable.
    static std::string announced;
    announced.clear();
    ubus_event_handler ev{};
    ev.cb = [](ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg) {
        char *json = blobmsg_format_json(msg, true);
        announced = std::string(type) + " " + (json ? json : "");
        free(json);
    };
    // Registered on root_ in this process, so the announcement is received here and not in a
    // forked child.
    ASSERT_EQ(ubus_register_event_handler(root_, &ev, "ubus.acl.*"), 0);

    // The rename in write_file swaps the new rule in at once; the default mode 0644 and root
    // ownership keep the file acceptable to the daemon.
    write_file(acl_dir_ + "/mate.json",
               R"({"group":"aclmate","access":{"probe":{"methods":["types","echo"]}}})");
    ASSERT_EQ(kill(ubusd_, SIGHUP), 0);

    // The fixture sets up no event loop, so one is set up here and root_ is added to it; the loop
    // then runs in 10 ms slices for up to about 3 s until the handler records an event.
    uloop_init();
    ubus_add_uloop(root_);
    for (int i = 0; i < 300 && announced.empty(); i++)
        uloop_run_timeout(10);
    // Takes root_'s socket back out of the event loop once the announcement has been seen.
    uloop_fd_delete(&root_->sock);
    // The first reload raises the sequence from 1 to 2.
    EXPECT_EQ(announced, R"(ubus.acl.sequence {"sequence":2})");

    EXPECT_EQ(as(kMate, echo), "0");
    EXPECT_EQ(as(kMate, [](ubus_context *ctx) { return query(ctx); }), R"({"seq":2,"acl":[]})");
    // After the reload, aclmate's listing shows both methods from the new mate.json, in the order
    // shown.
    EXPECT_EQ(as(kMate, listing), "probe(echo,types)");
}

} // namespace
