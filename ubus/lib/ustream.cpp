// Stream buffering shared by all ustream implementations.
//
// Each direction keeps a singly linked list of buffers: head holds the oldest data,
// data_tail is the buffer being filled, and buffers after data_tail are empty spares.
// Emptied buffers are kept for reuse up to min_buffers, the rest are freed.

#include "libubox/ustream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Only the read list of a string_data stream keeps a NUL after its data; the write list never
// does.
bool keeps_nul(const ustream *s, const ustream_buf_list *l)
{
    return l == &s->r && s->string_data;
}

// For NUL-keeping buffers end sits one byte short of the allocation, so the NUL written at tail
// always fits.
int free_space(const ustream_buf *buf)
{
    return int(buf->end - buf->tail);
}

void reset_buf(ustream_buf *buf, bool nul)
{
    buf->data = buf->tail = buf->head;
    if (nul)
        *buf->tail = '\0';
}

// Fails once max_buffers is reached (-1 means no limit). Size is at least 2 so a NUL buffer still
// has a usable byte: read buffer_len 4096 on a text stream gives 4095. The new buffer goes to the
// list tail and only becomes data_tail when the list had none.
int alloc_default(ustream *s, ustream_buf_list *l)
{
    if (l->max_buffers >= 0 && l->buffers >= l->max_buffers)
        return -1;

    const bool nul = keeps_nul(s, l);
    int size = l->buffer_len;
    if (size < 2)
        size = 2;
    auto *buf = static_cast<ustream_buf *>(malloc(sizeof(ustream_buf) + size_t(size)));
    if (!buf)
        return -1;
    buf->next = nullptr;
    /* A text stream keeps the last byte for the terminating NUL. */
    buf->end = buf->head + size - (nul ? 1 : 0);
    reset_buf(buf, nul);

    if (l->tail)
        l->tail->next = buf;
    else
        l->head = buf;
    l->tail = buf;
    if (!l->data_tail)
        l->data_tail = buf;
    l->buffers++;
    return 0;
}

void free_buffers(ustream_buf_list *l)
{
    ustream_buf *buf = l->head;
    while (buf) {
        ustream_buf *next = buf->next;
        free(buf);
        buf = next;
    }
    l->head = l->data_tail = l->tail = nullptr;
    l->buffers = 0;
    l->data_bytes = 0;
}

/* Makes room for at least `min` bytes at l->data_tail: the current buffer, a spare, a new
 * buffer, or the head buffer with its remaining data moved to the front. */
bool prepare_buf(ustream *s, ustream_buf_list *l, int min)
{
    // The order matters: an empty data_tail is rewound first, then a spare is used, and only after
    // that is a buffer allocated. A spare that is too small fails without trying allocation.
    const bool nul = keeps_nul(s, l);
    ustream_buf *buf = l->data_tail;

    if (buf) {
        if (buf->data == buf->tail)
            reset_buf(buf, nul);
        if (free_space(buf) >= min)
            return true;
        if (buf->next) {
            l->data_tail = buf->next;
            reset_buf(l->data_tail, nul);
            return free_space(l->data_tail) >= min;
        }
    }

    if (l->alloc && l->alloc(s, l) == 0) {
        // A new buffer is linked after the old data_tail, so data_tail has to step forward onto
        // it.
        if (buf && buf->next)
            l->data_tail = buf->next;
        return l->data_tail && free_space(l->data_tail) >= min;
    }

    // Compaction only applies when data_tail is also the head buffer and bytes were consumed from
    // its front. Example: 256 bytes, data at 200, tail at 256 moves 56 bytes and frees 200.
    if (buf && buf == l->head && buf->data != buf->head) {
        const size_t used = size_t(buf->tail - buf->data);
        memmove(buf->head, buf->data, used);
        buf->data = buf->head;
        buf->tail = buf->head + used;
        if (nul)
            *buf->tail = '\0';
        return free_space(buf) >= min;
    }
    return false;
}

/* Drops `len` bytes from the front of the list. */
void consume_list(ustream *s, ustream_buf_list *l, int len)
{
    const bool nul = keeps_nul(s, l);

    // data_bytes is lowered first; both callers cap len at data_bytes, so it cannot go negative.
    l->data_bytes -= len;
    while (len > 0 && l->head) {
        ustream_buf *buf = l->head;
        const int avail = int(buf->tail - buf->data);
        if (len < avail) {
            buf->data += len;
            return;
        }
        len -= avail;
        // data_tail is never unlinked; when emptied it is rewound and stays the buffer being
        // filled.
        if (buf == l->data_tail) {
            reset_buf(buf, nul);
            return;
        }
        /* An emptied buffer before data_tail: recycle it as a spare or free it. */
        l->head = buf->next;
        buf->next = nullptr;
        // Buffers above min_buffers are freed. The others are appended after the tail as spares,
        // so the buffer count stays the same.
        if (l->buffers > l->min_buffers) {
            free(buf);
            l->buffers--;
        } else {
            reset_buf(buf, nul);
            l->tail->next = buf;
            l->tail = buf;
        }
    }
}

void set_read_blocked_flags(ustream *s, unsigned int val)
{
    // set_read_blocked is only called when the flag set actually changes.
    if (unsigned(s->read_blocked) == val)
        return;
    s->read_blocked = read_blocked_reason(val);
    if (s->set_read_blocked)
        s->set_read_blocked(s);
}

void write_error(ustream *s)
{
    // The state change is only scheduled on the first write error.
    if (!s->write_error)
        ustream_state_change(s);
    s->write_error = true;
}

// Returns wr plus whatever fit in the buffers. The count is short when prepare_buf finds no room,
// for example once max_buffers is reached.
int write_buffered(ustream *s, const char *data, int len, int wr)
{
    ustream_buf_list *l = &s->w;

    while (len > 0) {
        if (!prepare_buf(s, l, 1))
            break;
        ustream_buf *buf = l->data_tail;
        int n = free_space(buf);
        if (n > len)
            n = len;
        memcpy(buf->tail, data, size_t(n));
        buf->tail += n;
        data += n;
        len -= n;
        wr += n;
        l->data_bytes += n;
    }
    return wr;
}

void state_change_cb(uloop_timeout *t)
{
    // Runs from the uloop timeout armed by ustream_state_change, so owners are notified outside
    // the call that changed state.
    ustream *s = container_of(t, ustream, state_change);

    /* Data that can no longer be sent is dropped, so pending_data tells the truth. */
    if (s->write_error)
        free_buffers(&s->w);
    if (s->notify_state)
        s->notify_state(s);
}

} // namespace

void ustream_init_defaults(struct ustream *s)
{
    // Fields are only filled while zero, so caller presets survive; a preset of 0 cannot be kept,
    // and w.max_buffers 0 becomes -1.
    auto set_default = [](auto &field, auto value) {
        if (!field)
            field = value;
    };
    // Reads use one 4096-byte buffer at most; writes use unlimited 256-byte buffers and keep two
    // emptied ones as spares.
    set_default(s->r.alloc, alloc_default);
    set_default(s->w.alloc, alloc_default);
    set_default(s->r.min_buffers, 1);
    set_default(s->r.max_buffers, 1);
    set_default(s->r.buffer_len, 4096);
    set_default(s->w.min_buffers, 2);
    set_default(s->w.max_buffers, -1);
    set_default(s->w.buffer_len, 256);

    s->state_change.cb = state_change_cb;
    s->write_error = false;
    s->eof = false;
    s->eof_write_done = false;
    s->read_blocked = read_blocked_reason(0);
    // The lists are cleared, not freed, so this must run before the stream holds any buffers.
    for (ustream_buf_list *l : {&s->r, &s->w}) {
        l->head = l->data_tail = l->tail = nullptr;
        l->buffers = 0;
        l->data_bytes = 0;
    }
}

void ustream_free(struct ustream *s)
{
    // The implementation's free hook runs first (the fd stream leaves uloop there), then the
    // pending notification is cancelled and both lists are freed.
    if (s->free)
        s->free(s);
    uloop_timeout_cancel(&s->state_change);
    free_buffers(&s->r);
    free_buffers(&s->w);
}

char *ustream_reserve(struct ustream *s, int min, int *len)
{
    if (!prepare_buf(s, &s->r, min)) {
        // READ_BLOCKED_FULL stops further reading (the fd stream drops read interest) until
        // ustream_consume clears it.
        set_read_blocked_flags(s, s->read_blocked | READ_BLOCKED_FULL);
        *len = 0;
        return nullptr;
    }
    *len = free_space(s->r.data_tail);
    return s->r.data_tail->tail;
}

void ustream_fill_read(struct ustream *s, int len)
{
    ustream_buf *buf = s->r.data_tail;

    if (!buf || len <= 0)
        return;
    // len is clamped to the room that ustream_reserve offered, and the NUL is written again after
    // the new tail.
    if (len > free_space(buf))
        len = free_space(buf);
    buf->tail += len;
    if (s->string_data)
        *buf->tail = '\0';
    s->r.data_bytes += len;
    if (s->notify_read)
        s->notify_read(s, len);
}

// Only the head buffer's contiguous bytes are returned, and more data may follow in later buffers.
// An empty head returns null with length 0.
char *ustream_get_read_buf(struct ustream *s, int *buflen)
{
    char *data = nullptr;
    int len = 0;

    if (s->r.head) {
        len = int(s->r.head->tail - s->r.head->data);
        if (len > 0)
            data = s->r.head->data;
        else
            len = 0;
    }
    if (buflen)
        *buflen = len;
    return data;
}

void ustream_consume(struct ustream *s, int len)
{
    if (len <= 0)
        return;
    if (len > s->r.data_bytes)
        len = s->r.data_bytes;
    consume_list(s, &s->r, len);
    // Consuming makes room, so the FULL block is lifted even when fewer bytes were taken.
    set_read_blocked_flags(s, s->read_blocked & ~READ_BLOCKED_FULL);
}

int ustream_read(struct ustream *s, char *buf, int buflen)
{
    int total = 0;

    // Copies across buffers by consuming each head chunk until buflen is reached or no data is
    // left.
    while (total < buflen) {
        int len = 0;
        const char *data = ustream_get_read_buf(s, &len);
        if (!data)
            break;
        if (len > buflen - total)
            len = buflen - total;
        memcpy(buf + total, data, size_t(len));
        ustream_consume(s, len);
        total += len;
    }
    return total;
}

void ustream_set_read_blocked(struct ustream *s, bool set)
{
    unsigned int val = s->read_blocked & ~READ_BLOCKED_USER;
    if (set)
        val |= READ_BLOCKED_USER;
    set_read_blocked_flags(s, val);
}

int ustream_write(struct ustream *s, const char *buf, int len, bool more)
{
    if (s->write_error)
        return 0;
    if (len <= 0)
        return 0;

    int wr = 0;
    // Data is only handed straight to write() when nothing is queued, so bytes stay in order. On a
    // short write the rest is buffered, and the return value counts both parts.
    if (!s->w.data_bytes) {
        /* Nothing queued: hand the data over directly and buffer only the rest. */
        wr = s->write(s, buf, len, more);
        if (wr == len)
            return wr;
        if (wr < 0) {
            write_error(s);
            return wr;
        }
        buf += wr;
        len -= wr;
    }
    return write_buffered(s, buf, len, wr);
}

int ustream_vprintf(struct ustream *s, const char *format, va_list arg)
{
    if (s->write_error)
        return 0;

    char stack_buf[256];
    va_list copy;
    // The first vsnprintf uses up its va_list, so it works on a copy and the original is kept for
    // the heap pass. Example: 300 characters of output need a 301-byte heap buffer.
    va_copy(copy, arg);
    const int len = vsnprintf(stack_buf, sizeof(stack_buf), format, copy);
    va_end(copy);
    if (len < 0)
        return -1;
    if (size_t(len) < sizeof(stack_buf))
        return ustream_write(s, stack_buf, len, false);

    char *heap_buf = static_cast<char *>(malloc(size_t(len) + 1));
    if (!heap_buf)
        return -1;
    vsnprintf(heap_buf, size_t(len) + 1, format, arg);
    const int ret = ustream_write(s, heap_buf, len, false);
    free(heap_buf);
    return ret;
}

int ustream_printf(struct ustream *s, const char *format, ...)
{
    va_list arg;
    va_start(arg, format);
    const int ret = ustream_vprintf(s, format, arg);
    va_end(arg);
    return ret;
}

bool ustream_write_pending(struct ustream *s)
{
    if (s->write_error)
        return false;

    int total = 0;
    while (s->w.data_bytes > 0) {
        ustream_buf *buf = s->w.head;
        const int len = int(buf->tail - buf->data);
        if (len <= 0)
            break;
        // more is true for every buffer before data_tail, telling write() that further data
        // follows.
        const int wr = s->write(s, buf->data, len, buf != s->w.data_tail);
        if (wr < 0) {
            write_error(s);
            break;
        }
        if (wr == 0)
            break;
        consume_list(s, &s->w, wr);
        total += wr;
        // A short write means the descriptor is full, so the loop stops until the next write
        // event.
        if (wr < len)
            break;
    }

    // notify_write is only called when bytes were actually sent, with the total sent in this call.
    if (total && s->notify_write)
        s->notify_write(s, total);
    /* After end of file the owner usually waits for the replies to go out before closing. */
    if (s->eof && total && !s->w.data_bytes && !s->eof_write_done) {
        // eof_write_done makes the end-of-file state change happen only once.
        s->eof_write_done = true;
        ustream_state_change(s);
    }
    return !s->w.data_bytes;
}
