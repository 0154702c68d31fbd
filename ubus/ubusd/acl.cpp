// Access lists of the bus daemon: loading the rule files, matching peers and names, and the
// daemon's uses of them (filtered listings, the ACL object, reloads).
#include "acl.h"
#include "ubusd.h"

#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <algorithm>
#include <cstdio>
#include <glob.h>
#include <grp.h>
#include <sys/stat.h>

namespace ubusd {

namespace {

// Name of the event that load_acl sends after each reload; it carries the new sequence number.
constexpr const char *kSequenceEvent = "ubus.acl.sequence";

// A rule file must be root's and changeable by root alone: anyone who could edit it could
// grant themselves anything.
const char *unsafe(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != 0 || st.st_gid != 0)
        return "not owned by root:root";
    if (st.st_mode & (S_IWGRP | S_IWOTH | S_IXOTH))
        return "group- or world-writable, or world-executable";
    return nullptr;
}

// Frees the blob buffer on every return path of its users. Copying is deleted because two copies
// would free the same memory.
struct BlobBuf {
    blob_buf b{};
    BlobBuf() { blobmsg_buf_init(&b); }
    ~BlobBuf() { blob_buf_free(&b); }
    BlobBuf(const BlobBuf &) = delete;
    BlobBuf &operator=(const BlobBuf &) = delete;
};

} // namespace

// The old rules are dropped first, so a directory without acceptable files leaves an empty rule
// set. glob also returns nonzero when nothing matches, and globfree runs either way. The result
// counts files taken, not rules.
int AclSet::load(const std::string &dir)
{
    rules_.clear();
    glob_t g{};
    int taken = 0;
    if (glob((dir + "/*.json").c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++)
            taken += load_file(g.gl_pathv[i]) ? 1 : 0;
    }
    globfree(&g);
    return taken;
}

bool AclSet::load_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) < 0)
        return false;
    if (const char *why = unsafe(st)) {
        fprintf(stderr, "ubusd: ignoring ACL file %s: %s\n", path, why);
        return false;
    }
    BlobBuf buf;
    if (!blobmsg_add_json_from_file(&buf.b, path)) {
        fprintf(stderr, "ubusd: ignoring ACL file %s: not a JSON object\n", path);
        return false;
    }

    enum { USER, GROUP, ACCESS, PUBLISH, SUBSCRIBE, LISTEN, SEND, N };
    static const blobmsg_policy policy[N] = {
        {"user", BLOBMSG_TYPE_STRING},     {"group", BLOBMSG_TYPE_STRING},
        {"access", BLOBMSG_TYPE_TABLE},    {"publish", BLOBMSG_TYPE_ARRAY},
        {"subscribe", BLOBMSG_TYPE_ARRAY}, {"listen", BLOBMSG_TYPE_ARRAY},
        {"send", BLOBMSG_TYPE_ARRAY},
    };
    blob_attr *tb[N];
    // Attributes that are missing or of the wrong type stay null in tb.
    blobmsg_parse(policy, N, tb, blob_data(buf.b.head), unsigned(blob_len(buf.b.head)));

    Rule who{};
    // A file that names both a user and a group is bound to the user only.
    if (tb[USER])
        who.user = blobmsg_get_string(tb[USER]);
    else if (tb[GROUP])
        who.group = blobmsg_get_string(tb[GROUP]);
    else {
        fprintf(stderr, "ubusd: ignoring ACL file %s: names no user or group\n", path);
        return false;
    }

    // Copies the file's user or group into a new rule of the given right. A trailing '*' becomes a
    // prefix match: "network.*" stores "network." with prefix set, and a lone "*" stores an empty
    // pattern that covers every name. The returned reference is valid only until the next
    // push_back.
    auto add = [&](AclRight right, const char *pattern) -> Rule & {
        Rule r = who;
        r.right = right;
        r.pattern = pattern;
        if (!r.pattern.empty() && r.pattern.back() == '*') {
            r.pattern.pop_back();
            r.prefix = true;
        }
        rules_.push_back(std::move(r));
        return rules_.back();
    };

    blob_attr *cur;
    size_t rem;
    if (tb[ACCESS]) {
        enum { METHODS, ACL, NA };
        static const blobmsg_policy access_policy[NA] = {{"methods", BLOBMSG_TYPE_ARRAY},
                                                         {"acl", BLOBMSG_TYPE_TABLE}};
        blobmsg_for_each_attr(cur, tb[ACCESS], rem)
        {
            if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
                continue;
            blob_attr *ta[NA];
            blobmsg_parse(access_policy, NA, ta, blobmsg_data(cur),
                          unsigned(blobmsg_data_len(cur)));
            // Each key of the "access" table is an object pattern. r is filled in fully before add
            // is called again, which could move rules_.
            Rule &r = add(AclRight::Access, blobmsg_name(cur));
            blob_attr *m;
            size_t mrem;
            blobmsg_for_each_attr(m, ta[METHODS], mrem)
            {
                // Only string entries become method names. An access rule without any matches no
                // call in allows.
                if (blobmsg_type(m) == BLOBMSG_TYPE_STRING)
                    r.methods.emplace_back(blobmsg_get_string(m));
            }
            if (ta[ACL]) {
                auto *raw = reinterpret_cast<const uint8_t *>(ta[ACL]);
                // The whole "acl" attribute, with its header and padding, is copied so that
                // describe can append it as it stands.
                r.extra.assign(raw, raw + blob_pad_len(ta[ACL]));
            }
        }
    }
    const struct {
        int slot;
        AclRight right;
    } lists[] = {{PUBLISH, AclRight::Publish},
                 {SUBSCRIBE, AclRight::Subscribe},
                 {LISTEN, AclRight::Listen},
                 {SEND, AclRight::Send}};
    // Each of the four lists turns every string entry into a rule with its right; entries of other
    // types are skipped.
    for (const auto &l : lists) {
        blobmsg_for_each_attr(cur, tb[l.slot], rem)
        {
            if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING)
                add(l.right, blobmsg_get_string(cur));
        }
    }
    return true;
}

bool AclSet::covers(const Rule &r, std::string_view name)
{
    // For a prefix rule, substr clamps to the name's length, so a shorter name fails: pattern
    // "net." does not cover "ne" but covers "net." and "net.lan".
    return r.prefix ? name.substr(0, r.pattern.size()) == r.pattern : name == r.pattern;
}

// A user rule matches only that user name. Otherwise the rule's group must be one of the peer's
// group names.
bool AclSet::names(const Rule &r, const AclPeer &peer)
{
    if (!r.user.empty())
        return r.user == peer.user;
    return std::find(peer.groups.begin(), peer.groups.end(), r.group) != peer.groups.end();
}

// For rights other than Access, the first rule that covers the name and names the peer grants. For
// Access, a rule grants only if its methods hold "*" or the method; otherwise the search goes on,
// so a later rule can still grant. No match denies.
bool AclSet::allows(const AclPeer &peer, std::string_view name, AclRight right,
                    std::string_view method) const
{
    for (const Rule &r : rules_) {
        if (r.right != right || !covers(r, name) || !names(r, peer))
            continue;
        if (right != AclRight::Access)
            return true;
        for (const std::string &m : r.methods)
            if (m == "*" || m == method)
                return true;
    }
    return false;
}

// seen holds rule indices across calls for several paths, so a rule that covers two of the
// caller's objects is listed once.
void AclSet::describe(blob_buf *b, std::string_view path, std::vector<size_t> &seen) const
{
    for (size_t i = 0; i < rules_.size(); i++) {
        const Rule &r = rules_[i];
        if (r.right != AclRight::Access || r.extra.empty() || !covers(r, path))
            continue;
        if (std::find(seen.begin(), seen.end(), i) != seen.end())
            continue;
        seen.push_back(i);
        void *t = blobmsg_open_table(b, nullptr);
        blobmsg_add_string(b, "obj", r.pattern.c_str());
        if (!r.user.empty())
            blobmsg_add_string(b, "user", r.user.c_str());
        else
            blobmsg_add_string(b, "group", r.group.c_str());
        // extra is a complete blobmsg attribute named "acl", so it becomes that entry of the
        // table.
        blobmsg_add_blob(b, reinterpret_cast<blob_attr *>(const_cast<uint8_t *>(r.extra.data())));
        blobmsg_close_table(b, t);
    }
}

// --- The daemon's side ---------------------------------------------------------------------

void Bus::set_acl_dir(std::string dir) { acl_dir_ = std::move(dir); }

void Bus::load_acl()
{
    acl_.load(acl_dir_);
    // The sequence grows on every reload, including one that loads no files. The event has no
    // sender, so no listener is skipped.
    acl_seq_++;
    // Clients that keep per-caller rules of their own objects (see the ACL object) learn
    // that they should ask again.
    BlobBuf ev;
    blobmsg_add_u32(&ev.b, "sequence", acl_seq_);
    deliver_event(nullptr, kSequenceEvent, blob_data(ev.b.head), blob_len(ev.b.head));
    // Outside a client's round (a signal): nothing else writes the queued event out.
    reap();
}

// Computed once per client and cached. The first entry is the primary group name. getgrouplist
// returns -1 and sets n to the count it needs when the array is too small, so the loop grows the
// array and tries again.
const std::vector<std::string> &Bus::groups_of(Client *c)
{
    if (c->groups_known)
        return c->groups;
    c->groups_known = true;
    c->groups.push_back(c->group);
    // Supplementary groups as the group database lists them for the peer's user name.
    int n = 16;
    std::vector<gid_t> gids(static_cast<size_t>(n));
    while (getgrouplist(c->user.c_str(), c->gid, gids.data(), &n) < 0) {
        // A failure that does not ask for more room leaves only the primary group, which is
        // already cached.
        if (size_t(n) <= gids.size())
            return c->groups;
        gids.resize(size_t(n));
    }
    for (int i = 0; i < n; i++) {
        // The primary gid was added by name above, so it is skipped here.
        if (gids[size_t(i)] == c->gid)
            continue;
        if (const group *gr = getgrgid(gids[size_t(i)]))
            c->groups.emplace_back(gr->gr_name);
    }
    return c->groups;
}

bool Bus::may(Client *c, std::string_view name, AclRight right, std::string_view method)
{
    // uid 0 passes every check without consulting the rules.
    if (c->uid == 0)
        return true;
    return acl_.allows(AclPeer{c->user, groups_of(c)}, name, right, method);
}

// Root gets the type's whole signature. Anyone else gets a nested signature holding only the
// methods the rules let it call, each checked by its name. Returns false when none is visible;
// out_ then holds an unfinished message that the caller does not send.
bool Bus::put_visible_signature(Client *c, const Object *o)
{
    const auto *sig = reinterpret_cast<const blob_attr *>(o->type->signature.data());
    if (c->uid == 0) {
        out_.put_raw(sig);
        return true;
    }
    size_t nest = out_.begin_nest(UBUS_ATTR_SIGNATURE);
    int shown = 0;
    blob_attr *pos;
    size_t rem = blob_len(sig);
    __blob_for_each_attr(pos, blob_data(sig), rem)
    {
        if (!may(c, o->path, AclRight::Access, blobmsg_name(pos)))
            continue;
        out_.put_raw(pos);
        shown++;
    }
    out_.end_nest(nest);
    return shown > 0;
}

int Bus::do_acl(Client *c, Msg &m)
{
    // Only the "query" method exists. The reply carries the sequence so a client can compare it
    // with later sequence events.
    if (strcmp(ubus_wire::attr_str(m.tb[UBUS_ATTR_METHOD]), "query") != 0)
        return UBUS_STATUS_INVALID_COMMAND;
    // The rules that concern the caller's own objects, for servers that check their callers
    // (the USER and GROUP of a forwarded call) against them.
    BlobBuf b;
    blobmsg_add_u32(&b.b, "seq", acl_seq_);
    void *list = blobmsg_open_array(&b.b, "acl");
    std::vector<size_t> seen;
    // Objects without a path are skipped, as no rule can cover them.
    for (const Object *o : c->objects)
        if (!o->path.empty())
            acl_.describe(&b.b, o->path, seen);
    blobmsg_close_array(&b.b, list);
    // The answer goes out as a DATA message; dispatch then sends the OK status.
    out_.reset(UBUS_MSG_DATA, m.hdr.seq, m.hdr.peer)
        .put_u32(UBUS_ATTR_OBJID, UBUS_SYSTEM_OBJECT_ACL)
        .put(UBUS_ATTR_DATA, blob_data(b.b.head), blob_len(b.b.head));
    send(c, out_.finish());
    return UBUS_STATUS_OK;
}

} // namespace ubusd
