// Grouped allocation, mirrored ring buffers and recursive mkdir (declared in libubox/utils.h).

#include "libubox/utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>

namespace {

/* Every chunk of a calloc_a block starts at a multiple of this (8-byte types included). */
constexpr size_t chunk_align = alignof(max_align_t) < 8 ? 8 : alignof(max_align_t);

size_t align_up(size_t len)
{
    return (len + chunk_align - 1) & ~(chunk_align - 1);
}

} // namespace

void *__calloc_a(size_t len, ...)
{
    va_list ap;
    size_t total = align_up(len);

    va_start(ap, len);
    while (va_arg(ap, void **))
        total += align_up(va_arg(ap, size_t));
    va_end(ap);

    char *block = static_cast<char *>(calloc(1, total));
    if (!block)
        return nullptr;

    char *next = block + align_up(len);
    va_start(ap, len);
    while (void **addr = va_arg(ap, void **)) {
        *addr = next;
        next += align_up(va_arg(ap, size_t));
    }
    va_end(ap);
    return block;
}

void *cbuf_alloc(unsigned int order)
{
    const size_t size = cbuf_size(int(order));
    const int fd = memfd_create("cbuf", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;

    void *ret = MAP_FAILED;
    if (ftruncate(fd, off_t(size)) == 0) {
        /* Reserve both halves at once so nothing else can land in between. */
        ret = mmap(nullptr, size * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ret != MAP_FAILED) {
            char *base = static_cast<char *>(ret);
            if (mmap(base, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED, fd, 0) ==
                    MAP_FAILED ||
                mmap(base + size, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED, fd, 0) ==
                    MAP_FAILED) {
                munmap(ret, size * 2);
                ret = MAP_FAILED;
            }
        }
    }
    close(fd);
    return ret == MAP_FAILED ? nullptr : ret;
}

void cbuf_free(void *ptr, unsigned int order)
{
    if (ptr)
        munmap(ptr, cbuf_size(int(order)) * 2);
}

int mkdir_p(char *path, mode_t mode)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    /* Create each ancestor in turn, cutting the string at its slash for the call. */
    for (char *p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        const int ret = mkdir(path, mode);
        const int err = errno;
        *p = '/';
        if (ret < 0 && err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    if (mkdir(path, mode) < 0) {
        struct stat st;
        if (errno != EEXIST)
            return -1;
        if (stat(path, &st) < 0 || !S_ISDIR(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
    }
    return 0;
}
