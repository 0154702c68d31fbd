/* Buffered byte streams on top of uloop (libubox-compatible API), and ustream_fd for
 * non-blocking file descriptors (sockets, pipes, ttys).
 *
 * Reading: notify_read is called after new data arrived; take it with ustream_get_read_buf()
 * and ustream_consume() (or ustream_read()). Data that is not consumed stays buffered; when
 * the read buffers are full, reading pauses until something is consumed.
 * Writing: ustream_write() writes at once what the stream accepts and buffers the rest, which
 * is sent as the stream becomes writable.
 * State: notify_state is called from the loop when the read side hit end of file (eof) or
 * writing failed (write_error), and once more after the write buffer drained following eof.
 * It may free the stream; notify_read and notify_write must not. */
#ifndef LIBUBOX_USTREAM_H
#define LIBUBOX_USTREAM_H

#include <stdarg.h>
#include <stdbool.h>

#include "uloop.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ustream;
struct ustream_buf;

enum read_blocked_reason {
    READ_BLOCKED_USER = (1 << 0),
    READ_BLOCKED_FULL = (1 << 1),
};

struct ustream_buf_list {
    struct ustream_buf *head;      /* oldest buffer */
    struct ustream_buf *data_tail; /* buffer being filled; the ones after it are spares */
    struct ustream_buf *tail;      /* last buffer */

    /* Appends one empty buffer to the list; -1 when no more may be allocated. */
    int (*alloc)(struct ustream *s, struct ustream_buf_list *l);

    int data_bytes; /* bytes buffered */

    int min_buffers; /* buffers kept for reuse once emptied */
    int max_buffers; /* -1 = no limit */
    int buffer_len;  /* size of one buffer */

    int buffers; /* buffers allocated */
};

struct ustream {
    struct ustream_buf_list r, w;
    struct uloop_timeout state_change;
    struct ustream *next;

    /* New data is buffered (bytes_new of it). Optional. */
    void (*notify_read)(struct ustream *s, int bytes_new);
    /* Buffered data was written out (bytes of it). Optional. */
    void (*notify_write)(struct ustream *s, int bytes);
    /* eof or write_error changed, or the write buffer drained after eof. Optional. */
    void (*notify_state)(struct ustream *s);

    /* Implementation: accepts bytes, returns how many (0 if none now), -1 on a link error. */
    int (*write)(struct ustream *s, const char *buf, int len, bool more);
    /* Implementation: releases what the implementation holds (not the buffers). Optional. */
    void (*free)(struct ustream *s);
    /* Implementation: read_blocked changed. Optional. */
    void (*set_read_blocked)(struct ustream *s);
    /* Implementation: reads what is available now; true if data was read. Optional. */
    bool (*poll)(struct ustream *s);

    /* Set by the user when the data is text: the read buffers are kept NUL-terminated. */
    bool string_data;
    bool write_error;
    bool eof, eof_write_done;

    enum read_blocked_reason read_blocked;
};

struct ustream_buf {
    struct ustream_buf *next;

    char *data; /* first unconsumed byte */
    char *tail; /* end of the data */
    char *end;  /* end of the usable space */

    char head[];
};

/* A stream over a file descriptor that stays the caller's: ustream_free() does not close it. */
struct ustream_fd {
    struct ustream stream;
    struct uloop_fd fd;
};

/* `s` must be zeroed (or have buffer settings filled in) before; the fd becomes
 * non-blocking and is added to uloop. */
void ustream_fd_init(struct ustream_fd *s, int fd);

/* Stops the stream and frees its buffers; the struct may be reused after re-initialising. */
void ustream_free(struct ustream *s);

void ustream_consume(struct ustream *s, int len);
/* Copies up to buflen buffered bytes to buf and consumes them; returns the count. */
int ustream_read(struct ustream *s, char *buf, int buflen);

/* Returns the bytes accepted (written or buffered), which is less than len only when the
 * write buffers are full; 0 after a write error, -1 when the link failed now. */
int ustream_write(struct ustream *s, const char *buf, int len, bool more);
int ustream_printf(struct ustream *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int ustream_vprintf(struct ustream *s, const char *format, va_list arg)
    __attribute__((format(printf, 2, 0)));

/* The oldest buffered bytes (one buffer's worth at most), or NULL when nothing is buffered. */
char *ustream_get_read_buf(struct ustream *s, int *buflen);

/* While set, no more data is read from the underlying descriptor. */
void ustream_set_read_blocked(struct ustream *s, bool set);

static inline bool ustream_read_blocked(struct ustream *s)
{
    return !!(s->read_blocked & READ_BLOCKED_USER);
}

static inline int ustream_pending_data(struct ustream *s, bool write)
{
    struct ustream_buf_list *b = write ? &s->w : &s->r;
    return b->data_bytes;
}

static inline bool ustream_read_buf_full(struct ustream *s)
{
    struct ustream_buf *buf = s->r.data_tail;
    return buf && buf->data == buf->head && buf->tail == buf->end &&
           s->r.buffers == s->r.max_buffers;
}

/* --- for stream implementations --- */

/* Fills unset buffer settings and callbacks with defaults and resets the state. */
void ustream_init_defaults(struct ustream *s);

/* Space for at least `min` bytes of incoming data (its size in *len), or NULL when the read
 * buffers are full (reading is then blocked until data is consumed). */
char *ustream_reserve(struct ustream *s, int min, int *len);

/* Marks `len` bytes at the reserved space as received and calls notify_read. */
void ustream_fill_read(struct ustream *s, int len);

/* Writes out buffered data; true when nothing is left buffered. */
bool ustream_write_pending(struct ustream *s);

static inline void ustream_state_change(struct ustream *s)
{
    uloop_timeout_set(&s->state_change, 0);
}

static inline bool ustream_poll(struct ustream *s)
{
    if (!s->poll)
        return false;
    return s->poll(s);
}

#ifdef __cplusplus
}
#endif

#endif
