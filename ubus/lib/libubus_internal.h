// Internals shared by the parts of the client library.
#pragma once

#include <libubus.h>

#include "../wire/wire.h"

namespace ubus_internal {

// Attribute table of a received message, plus the message's header in host order.
struct Incoming {
    ubus_msghdr hdr;
    blob_attr *root;
    ubus_wire::AttrTable tb;
    int fd;
};

// The one buffer outgoing messages are assembled in.
ubus_wire::Builder &out();

// Send the message in out(); returns 0 or a ubus status (INVALID_ARGUMENT for a message the
// bus would refuse).
int send_out(ubus_context *ctx, int fd = -1);

// Replies sent while a call to one of our objects is handled are held back and written
// together with its final status. cork_begin returns whether this call started holding them
// back; cork_end writes what was held back, and stops holding back if `started`.
bool cork_begin(ubus_context *ctx);
void cork_end(ubus_context *ctx, bool started);

// Start a request: sends out() (whose seq must come from next_seq) and links `req`.
int start_request(ubus_context *ctx, ubus_request *req, uint16_t seq, uint32_t peer, int fd = -1);
uint16_t next_seq(ubus_context *ctx);

// Synchronous request: start, then wait for its STATUS.
int sync_request(ubus_context *ctx, uint16_t seq, uint32_t peer, ubus_data_handler_t cb,
                 void *priv, int timeout_ms, int fd = -1);

// Server side: INVOKE, UNSUBSCRIBE and NOTIFY addressed to our objects.
void process_object_msg(ubus_context *ctx, Incoming &m);
ubus_object *find_object(ubus_context *ctx, uint32_t id);

// Add every object of the context again, on a new connection. Returns CONNECTION_FAILED if
// the connection broke meanwhile; objects the daemon refused stay without an id.
int readd_objects(ubus_context *ctx);

} // namespace ubus_internal
