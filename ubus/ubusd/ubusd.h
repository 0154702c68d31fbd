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

#include "../lib/growbuf.h"

namespace ubusd {

struct Object;

// An object type, owned by the daemon's table of types; objects point at it and count
// themselves in `refs`, the last one to go removes it.
struct ObjType {
    uint32_t id = 0;
    std::vector<uint8_t> signature; // the whole SIGNATURE attribute
    int refs = 0;
};

// A passed descriptor waiting in a client's output: it goes with the first byte of the message
// at [start, end), and that message is written on its own.
struct FdMark {
    size_t start, end;
    int fd;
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

    // Reading: a message that has arrived only in part, from its first byte on. It grows as
    // its bytes arrive, not to the size its header announces.
    ubox::detail::GrowBuf<uint8_t> rx;
    int rx_fd = -1;       // descriptor passed along with that message
    uint64_t rx_tick = 0; // when it last grew

    // Writing: bytes the socket has not taken yet (from tx_off on), written at the end of each
    // round of events or as soon as they pile up.
    ubox::detail::GrowBuf<uint8_t> tx;
    size_t tx_off = 0;
    ubox::detail::GrowBuf<FdMark> tx_fds;
    bool tx_blocked = false; // the socket is full: waiting to be writable
    bool tx_dirty = false;   // queued bytes not tried yet this round

    std::vector<Object *> objects;
    bool monitor = false;
    uint16_t monitor_seq = 0;
};

struct Object {
    uint32_t id = 0;
    std::string path; // empty: pathless
    ObjType *type = nullptr;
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
    // End of a round of events: write what was queued and drop clients that went away.
    void reap();

    // Access lists: where they are read from, and (re)reading them.
    void set_acl_dir(std::string dir);
    void load_acl();

private:
    friend void client_cb(uloop_fd *u, unsigned events);
    friend void listen_cb(uloop_fd *u, unsigned events);

    struct Msg {
        ubus_msghdr hdr;
        const uint8_t *raw_hdr; // the 8 header bytes as received
        blob_attr *root;        // payload of the root follows its header
        size_t len;             // payload length
        ubus_wire::AttrTable tb;
    };

    void accept_clients();
    void on_readable(Client *c);
    bool read_chunk(Client *c);
    bool read_partial(Client *c);
    bool grow_partial(Client *c, size_t cap);
    void drop_partial(Client *c);
    void handle_message(Client *c, uint8_t *bytes, int fd);
    void on_writable(Client *c) { flush(c); }
    void flush(Client *c);
    void flush_all();
    void release_io(Client *c);
    void reap_doomed();
    void dispatch(Client *c, Msg &m, int fd);
    void kill(Client *c);

    // Queue one message for a client (written at the end of the round); a message the
    // receiver could not take is dropped.
    void send(Client *c, ubus_wire::Frame f, int fd = -1);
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
    std::unordered_map<uint32_t, std::unique_ptr<ObjType>> types_;
    std::vector<Object *> listeners_;
    std::deque<PendingCall> calls_; // oldest first
    std::vector<Client *> doomed_;
    size_t monitors_ = 0;
    uint16_t event_seq_ = 0;
    AclSet acl_;
    std::string acl_dir_;
    uint32_t acl_seq_ = 0;
    ubus_wire::Builder out_;
    ubus_wire::Builder mon_out_; // monitor copies, built while out_ is being sent

    ubox::detail::GrowBuf<uint8_t> rbuf_;   // where whole messages are read and handled in place
    size_t partial_bytes_ = 0;              // held for partly received messages, all clients
    uint64_t rx_ticks_ = 0;                 // counts reads that made a partial message grow
    ubox::detail::GrowBuf<Client *> dirty_; // clients with output not tried yet this round
};

} // namespace ubusd
