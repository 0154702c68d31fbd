// The bus daemon: clients, objects, object types, events, subscriptions and call routing.
#pragma once

#include "../wire/wire.h"
#include "acl.h"

#include <libubox/uloop.h>

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ubusd {

struct Object;

struct ObjType {
    uint32_t id = 0;
    std::vector<uint8_t> signature; // the whole SIGNATURE attribute
    int refs = 0;
};

struct OutMsg {
    std::vector<uint8_t> bytes;
    int fd = -1;
};

struct Client {
    uloop_fd ufd{};
    uint32_t id = 0;
    std::string user, group;
    uid_t uid = 0;
    gid_t gid = 0;
    bool dead = false;
    std::vector<std::string> groups; // primary and supplementary, looked up when first needed
    bool groups_known = false;

    // Reading: the 12-byte preamble, then the rest of the root attribute.
    uint8_t pre[ubus_wire::kPreambleSize];
    size_t pre_got = 0;
    std::vector<uint8_t> body;
    size_t body_got = 0;
    int rx_fd = -1;

    std::deque<OutMsg> queue;
    size_t queued = 0;
    size_t head_off = 0;

    std::vector<Object *> objects;
    bool monitor = false;
    uint16_t monitor_seq = 0;
};

struct Object {
    uint32_t id = 0;
    std::string path; // empty: pathless
    std::shared_ptr<ObjType> type;
    Client *owner = nullptr;
    uint16_t seq = 0;                  // for messages the daemon originates to this object
    std::vector<Object *> subscribers; // oldest first; duplicates allowed
    std::vector<Object *> targets;     // objects this one subscribed to
    std::vector<std::string> patterns; // event patterns it listens to
};

// A call (or notification) forwarded to an object's owner and not yet answered.
struct PendingCall {
    uint32_t caller;
    uint16_t seq;
    uint32_t object;
};

class Bus {
public:
    Bus();
    int listen_on(const std::string &path);
    void close_listener();

    // Take over a connected socket as a client (the listener does this for every accept).
    Client *adopt(int fd, uid_t uid, gid_t gid, std::string user, std::string group);
    // Drop clients that went away; runs after every socket event.
    void reap();

    // Access lists: where they are read from, and (re)reading them.
    void set_acl_dir(std::string dir);
    void load_acl();

private:
    friend void client_cb(uloop_fd *u, unsigned events);
    friend void listen_cb(uloop_fd *u, unsigned events);

    struct Msg {
        ubus_msghdr hdr;
        blob_attr *root; // payload of the root follows its header
        size_t len;      // payload length
        ubus_wire::AttrTable tb;
    };

    void accept_clients();
    void on_readable(Client *c);
    void on_writable(Client *c);
    void dispatch(Client *c, Msg &m, int fd);
    void kill(Client *c);

    void send(Client *c, std::vector<uint8_t> &bytes, int fd = -1);
    void send_status(Client *c, const Msg &m, int status);
    void send_to_object_owner(Object *o, std::vector<uint8_t> &bytes);
    void monitor_copy(Client *c, bool sent, const uint8_t *hdr, const blob_attr *root);

    uint32_t new_id(int space);
    Object *object(uint32_t id);
    Client *client(uint32_t id);

    int do_ping(Client *c, Msg &m);
    int do_lookup(Client *c, Msg &m);
    int do_add_object(Client *c, Msg &m);
    int do_remove_object(Client *c, Msg &m);
    int do_invoke(Client *c, Msg &m, int fd);
    int do_reply(Client *c, Msg &m, int fd);
    int do_subscribe(Client *c, Msg &m);
    int do_unsubscribe(Client *c, Msg &m);
    int do_notify(Client *c, Msg &m);
    int do_event(Client *c, Msg &m);
    int do_monitor(Client *c, Msg &m);
    int do_acl(Client *c, Msg &m);

    bool may(Client *c, std::string_view name, AclRight right, std::string_view method = {});
    const std::vector<std::string> &groups_of(Client *c);
    bool put_visible_signature(Client *c, const Object *o);

    void lookup_reply(Client *c, const Msg &m, Object *o);
    void remove_object(Object *o);
    void unsubscribe_one(Object *sub, Object *target);
    void notify_active(Object *target, bool active);
    void deliver_event(Client *sender, std::string_view name, const void *data, size_t len);
    void object_event(const char *name, Object *o);
    void fail_calls_to(uint32_t object_id);
    void remember_call(uint32_t caller, uint16_t seq, uint32_t object);
    int subscriber_of(Client *c, const Msg &m, Object **sub);

    uloop_fd listener_{};
    std::string sock_path_;
    std::unordered_map<uint32_t, std::unique_ptr<Client>> clients_;
    std::unordered_map<uint32_t, std::unique_ptr<Object>> objects_;
    std::map<std::string, Object *> paths_;
    std::unordered_map<uint32_t, std::shared_ptr<ObjType>> types_;
    std::vector<Object *> listeners_;
    std::deque<PendingCall> calls_; // oldest first
    std::vector<Client *> doomed_;
    size_t monitors_ = 0;
    uint16_t event_seq_ = 0;
    AclSet acl_;
    std::string acl_dir_;
    uint32_t acl_seq_ = 0;
    ubus_wire::Builder out_;
};

} // namespace ubusd
