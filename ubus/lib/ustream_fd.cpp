// ustream over a non-blocking file descriptor, driven by edge-triggered uloop events.

#include "libubox/ustream.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

ustream_fd *fd_stream(ustream *s)
{
    return container_of(s, ustream_fd, stream);
}

// The whole interest set is rebuilt from state on each call: read while not blocked and not at
// eof, and write while data is queued without an error or when the caller asks for it.
void update_interest(ustream *s, bool want_write)
{
    ustream_fd *sf = fd_stream(s);
    unsigned int flags = ULOOP_EDGE_TRIGGER;

    if (!s->read_blocked && !s->eof)
        flags |= ULOOP_READ;
    if (want_write || (s->w.data_bytes && !s->write_error))
        flags |= ULOOP_WRITE;
    uloop_fd_add(&sf->fd, flags); /* without READ and WRITE this removes the fd */
}

void fd_set_read_blocked(ustream *s)
{
    update_interest(s, false);
}

void read_pending(ustream_fd *sf, bool *more)
{
    ustream *s = &sf->stream;

    // Edge-triggered events only fire on new readiness, so reading goes on until EAGAIN, a block
    // or eof; *more is set whenever bytes arrived.
    while (!s->read_blocked && !s->eof) {
        int buflen = 0;
        char *buf = ustream_reserve(s, 1, &buflen);
        if (!buf)
            return;

        ssize_t len = read(sf->fd.fd, buf, size_t(buflen));
        if (len < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)
                return;
            len = 0; /* a reset connection ends the stream like a close */
        }
        if (len == 0) {
            // The first read of 0 schedules one state change, and read interest is then dropped.
            if (!s->eof)
                ustream_state_change(s);
            s->eof = true;
            update_interest(s, false);
            return;
        }
        ustream_fill_read(s, int(len));
        *more = true;
    }
}

int fd_write(ustream *s, const char *buf, int buflen, bool)
{
    ustream_fd *sf = fd_stream(s);
    int ret = 0;

    while (buflen > 0) {
        /* send() so that a closed peer yields EPIPE rather than SIGPIPE. */
        ssize_t len = send(sf->fd.fd, buf, size_t(buflen), MSG_NOSIGNAL);
        // Descriptors that are not sockets, such as pipes, fall back to write().
        if (len < 0 && errno == ENOTSOCK)
            len = write(sf->fd.fd, buf, size_t(buflen));
        if (len < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)
                break;
            return -1;
        }
        ret += int(len);
        buf += len;
        buflen -= int(len);
    }
    // When the kernel would block, write events are requested so handle_events can flush the
    // buffered rest.
    if (buflen > 0)
        update_interest(s, true);
    return ret;
}

bool handle_events(ustream_fd *sf, unsigned int events)
{
    ustream *s = &sf->stream;
    bool more = false;

    if (events & ULOOP_READ)
        read_pending(sf, &more);
    // Write interest is dropped once ustream_write_pending reports everything sent.
    if ((events & ULOOP_WRITE) && ustream_write_pending(s))
        update_interest(s, false);
    // A descriptor error is handled like a write error: one state change, after which the queued
    // data is dropped in state_change_cb.
    if (sf->fd.error && !s->write_error) {
        ustream_state_change(s);
        s->write_error = true;
        update_interest(s, false);
    }
    return more;
}

void fd_cb(uloop_fd *fd, unsigned int events)
{
    handle_events(container_of(fd, ustream_fd, fd), events);
}

bool fd_poll(ustream *s)
{
    // Reads synchronously as if a read event had arrived; returns whether any data was read.
    return handle_events(fd_stream(s), ULOOP_READ);
}

void fd_free(ustream *s)
{
    // The descriptor is only removed from uloop, not closed.
    uloop_fd_delete(&fd_stream(s)->fd);
}

} // namespace

void ustream_fd_init(struct ustream_fd *sf, int fd)
{
    ustream *s = &sf->stream;

    ustream_init_defaults(s);
    sf->fd.fd = fd;
    sf->fd.cb = fd_cb;
    s->set_read_blocked = fd_set_read_blocked;
    s->write = fd_write;
    s->free = fd_free;
    s->poll = fd_poll;
    // Registers the descriptor for read events at once; write interest comes only once data is
    // queued.
    update_interest(s, false);
}
