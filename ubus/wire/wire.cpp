/*
 * Checks and decodes incoming ubus messages and moves their bytes, with any passed descriptor,
 * over a socket. A receiver first reads the 12-byte preamble and asks root_payload_len whether the
 * announced size is acceptable. Only then does it read the payload and hand it to parse_attrs,
 * which indexes the root's children by id after checking each one's type against kAttrType.
 * recv_with_fd and send_with_fd wrap recvmsg and sendmsg with SCM_RIGHTS control data.
 */
#include "wire.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ubus_wire {

namespace {

// Expected blob type of each message attribute (0 = no check).
constexpr int kAttrType[UBUS_ATTR_MAX] = {
    0,                 // UNSPEC
    BLOB_ATTR_INT32,   // STATUS
    BLOB_ATTR_STRING,  // OBJPATH
    BLOB_ATTR_INT32,   // OBJID
    BLOB_ATTR_STRING,  // METHOD
    BLOB_ATTR_INT32,   // OBJTYPE
    BLOB_ATTR_NESTED,  // SIGNATURE
    BLOB_ATTR_NESTED,  // DATA
    BLOB_ATTR_INT32,   // TARGET
    BLOB_ATTR_INT8,    // ACTIVE
    BLOB_ATTR_INT8,    // NO_REPLY
    BLOB_ATTR_NESTED,  // SUBSCRIBERS
    BLOB_ATTR_STRING,  // USER
    BLOB_ATTR_STRING,  // GROUP
};

// Only a length check: INT8 payloads must be exactly 1 byte and INT32 exactly 4. A string must end
// in a NUL, so attr_str cannot read past it. Nested attributes and type 0 pass unchecked.
bool type_ok(int type, const blob_attr *a)
{
    size_t len = blob_len(a);
    const char *d = static_cast<const char *>(blob_data(a));
    switch (type) {
    case BLOB_ATTR_INT8: return len == 1;
    case BLOB_ATTR_INT32: return len == 4;
    case BLOB_ATTR_STRING: return len >= 1 && d[len - 1] == 0;
    default: return true;
    }
}

} // namespace

long root_payload_len(const uint8_t *preamble)
{
    // The root attribute's header word follows the 8-byte message header, stored big-endian; its
    // low bits are the raw length, which includes its own 4-byte header.
    uint32_t word = ubox_load_be32(preamble + kHeaderSize);
    size_t raw = word & BLOB_ATTR_LEN_MASK;
    if (raw < sizeof(blob_attr))
        return -1;
    // Padding is counted so that this limit matches Builder::room, which reserves padded sizes.
    // Example: raw 21 is compared as 24, and the function returns 17.
    size_t padded = (raw + 3) & ~size_t(3);
    if (padded > kMaxRootLen)
        return -1;
    return long(raw - sizeof(blob_attr));
}

void parse_attrs(const void *payload, size_t len, AttrTable tb)
{
    // Cleared first so that ids missing from this message cannot keep pointers from an earlier
    // one.
    for (int i = 0; i < UBUS_ATTR_MAX; i++)
        tb[i] = nullptr;
    blob_attr *pos;
    size_t rem = len;
    __blob_for_each_attr(pos, payload, rem)
    {
        unsigned id = blob_id(pos);
        // The walk stops here, and every later attribute is ignored.
        if (blob_raw_len(pos) < sizeof(blob_attr))
            break;
        if (id >= UBUS_ATTR_MAX || !type_ok(kAttrType[id], pos))
            continue;
        tb[id] = pos;
    }
}

ssize_t recv_with_fd(int sock, void *buf, size_t len, int flags, int *fd)
{
    iovec iov{buf, len};
    // Room for four descriptors, so a message carrying up to four can be received and the extras
    // closed below.
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cbuf;
    mh.msg_controllen = sizeof(cbuf);
    ssize_t n;
    do
        n = recvmsg(sock, &mh, flags | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // An error or 0 (peer closed) is passed through with *fd untouched.
    if (n <= 0)
        return n;
    for (cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS)
            continue;
        // Example: cmsg_len of CMSG_LEN(8) gives 2 descriptors; memcpy is used because the data
        // need not be int-aligned.
        size_t nfds = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < nfds; i++) {
            int got;
            memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
            // The caller must set *fd before the call: a descriptor is kept only while it is still
            // negative, and every other one is closed so none leaks.
            if (*fd < 0)
                *fd = got;
            else
                close(got);
        }
    }
    return n;
}

ssize_t send_with_fd(int sock, const void *buf, size_t len, int fd, int flags)
{
    iovec iov{const_cast<void *>(buf), len};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
    // With a negative fd no control data is attached at all.
    if (fd >= 0) {
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof(cbuf);
        cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cm), &fd, sizeof(int));
    }
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a signal; EINTR and short sends
    // are left to the caller.
    return sendmsg(sock, &mh, flags | MSG_NOSIGNAL);
}

} // namespace ubus_wire
