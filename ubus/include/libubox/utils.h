/* Small helpers shared by the libubox-compatible headers: attributes, byte order, grouped
 * allocation, base64, mirrored ring buffers and recursive mkdir. */
#ifndef LIBUBOX_UTILS_H
#define LIBUBOX_UTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <string.h>
#include <sys/types.h>
#include <sys/time.h>
#include <unistd.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

#ifndef container_of
#define container_of(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))
#endif

#ifndef __packed
#define __packed __attribute__((packed))
#endif

#ifndef __hidden
#define __hidden __attribute__((visibility("hidden")))
#endif

/* Compile-time assertion usable as a statement inside a function. */
#define __BUILD_BUG_ON(condition) ((void)sizeof(char[1 - 2 * !!(condition)]))
#ifndef BUILD_BUG_ON
#define BUILD_BUG_ON(condition) __BUILD_BUG_ON(condition)
#endif

/*
 * calloc_a(len, [void **addr, size_t len, ...]): one zeroed allocation holding several
 * objects, each aligned for any scalar type. Returns the first object; the addresses of the
 * others are stored through the `addr` arguments. One free() of the result releases all.
 */
void *__calloc_a(size_t len, ...);
#define calloc_a(len, ...) __calloc_a(len, ##__VA_ARGS__, NULL)

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define cpu_to_be16(x) __builtin_bswap16(x)
#define cpu_to_be32(x) __builtin_bswap32(x)
#define cpu_to_be64(x) __builtin_bswap64(x)
#define cpu_to_le16(x) ((uint16_t)(x))
#define cpu_to_le32(x) ((uint32_t)(x))
#define cpu_to_le64(x) ((uint64_t)(x))
#else
#define cpu_to_be16(x) ((uint16_t)(x))
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be64(x) ((uint64_t)(x))
#define cpu_to_le16(x) __builtin_bswap16(x)
#define cpu_to_le32(x) __builtin_bswap32(x)
#define cpu_to_le64(x) __builtin_bswap64(x)
#endif
#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)
#define le16_to_cpu(x) cpu_to_le16(x)
#define le32_to_cpu(x) cpu_to_le32(x)
#define le64_to_cpu(x) cpu_to_le64(x)

/* Unaligned-safe loads and stores of big-endian values (the target traps on unaligned words). */
static inline uint16_t ubox_load_be16(const void *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return be16_to_cpu(v);
}

static inline uint32_t ubox_load_be32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return be32_to_cpu(v);
}

static inline uint64_t ubox_load_be64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return be64_to_cpu(v);
}

static inline void ubox_store_be16(void *p, uint16_t v)
{
    v = cpu_to_be16(v);
    memcpy(p, &v, sizeof(v));
}

static inline void ubox_store_be32(void *p, uint32_t v)
{
    v = cpu_to_be32(v);
    memcpy(p, &v, sizeof(v));
}

static inline void ubox_store_be64(void *p, uint64_t v)
{
    v = cpu_to_be64(v);
    memcpy(p, &v, sizeof(v));
}

/*
 * Base64 (RFC 4648 alphabet, with padding).
 * b64_encode: writes the text and a terminating NUL; returns the text length, or -1 when
 * dest_len cannot hold it (B64_ENCODE_LEN gives the size needed).
 * b64_decode: reads a NUL-terminated text (whitespace is skipped); returns the number of
 * bytes decoded, or -1 on malformed input or when dest_len is too small. A NUL is appended
 * when there is room (B64_DECODE_LEN leaves room for it).
 */
int b64_encode(const void *src, size_t src_len, void *dest, size_t dest_len);
int b64_decode(const void *src, void *dest, size_t dest_len);

#define B64_ENCODE_LEN(_len) ((((_len) + 2) / 3) * 4 + 1)
#define B64_DECODE_LEN(_len) (((_len) / 4) * 3 + 1)

/*
 * Mirrored ring buffers: cbuf_alloc(order) maps cbuf_size(order) bytes twice, back to back,
 * so that data wrapping past the end can be read and written as one contiguous block.
 * cbuf_order(x) is the smallest order whose 2^order is at least x.
 */
static inline unsigned int cbuf_order(uint32_t x)
{
    return x <= 1 ? 0 : 32 - (unsigned int)__builtin_clz(x - 1);
}

static inline unsigned long cbuf_size(int order)
{
    unsigned long page_size = (unsigned long)sysconf(_SC_PAGESIZE);
    unsigned long ret = 1UL << order;

    if (ret < page_size)
        ret = page_size;
    return ret;
}

void *cbuf_alloc(unsigned int order);
void cbuf_free(void *ptr, unsigned int order);

/* Creates `path` and its missing parents with `mode`; 0 also when it already exists. The
 * string is modified while working but restored before returning. */
int mkdir_p(char *path, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
