// Import of a saved configuration file (the blocks of platform/README.md). All or nothing:
// every block is checked whole - its head and compressed data inside the file, its expansion,
// the header's length, tag and checksum - before the store imports the first.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kit/fd.hpp>

#include "apmib.h"
#include "sys_internal.h"

namespace {

// Far above any file of settings (three areas of at most 8 MiB, compressed).
constexpr std::size_t kMaxFile = 32u << 20;

const char *area_name(int area)
{
    switch (area) {
    case APMIB_AREA_HS: return "HS";
    case APMIB_AREA_DS: return "DS";
    case APMIB_AREA_CS: return "CS";
    default: return "HS/DS/CS";
    }
}

struct Block {
    std::size_t offset;
    apmib_block_info info;
};

// The whole file, when it is a regular file of a plausible size. Opened without waiting, so
// that a path naming a FIFO or a device cannot hold the caller.
std::optional<std::string> read_upload(const char *path)
{
    kit::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxFile)
        return std::nullopt;
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(fd.get(), data.data() + got, data.size() - got,
                                  static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

} // namespace

extern "C" {

int after_download(const char *path)
{
    if (path == nullptr) return -1;
    const auto file = read_upload(path);
    if (!file || file->empty()) {
        std::printf("[%s:%d] cannot read the configuration file %s, abort!\n", __func__, __LINE__,
                    path);
        return -1;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(file->data());
    const std::size_t size = file->size();

    std::vector<Block> blocks;
    for (std::size_t offset = 0; offset < size;) {
        apmib_block_info info{};
        const int status = apmib_check_block(data + offset, size - offset, &info);
        if (status >= APMIB_BLOCK_TAG || status == APMIB_BLOCK_OK)
            std::printf("[%s:%d] upgrade type: %d!!\n", __func__, __LINE__, info.kind);
        const char *area = area_name(info.area);
        switch (status) {
        case APMIB_BLOCK_OK:
            break;
        case APMIB_BLOCK_SHORT:
            std::printf("[%s:%d] %s block runs past the end of the file, abort!\n", __func__,
                        __LINE__, area);
            return -1;
        case APMIB_BLOCK_SIGNATURE:
            std::printf("[%s:%d] mismatch HS/DS/CS compressed header signature, abort!\n",
                        __func__, __LINE__);
            return -1;
        case APMIB_BLOCK_NOMEM:
            std::printf("[%s:%d] malloc for expFile error!!\n", __func__, __LINE__);
            return -1;
        case APMIB_BLOCK_DECODE:
            std::printf("[%s:%d] %s compressed data damaged, abort!\n", __func__, __LINE__, area);
            return -1;
        case APMIB_BLOCK_TAG:
            std::printf("[%s:%d] mismatch %s header signature, abort\n", __func__, __LINE__, area);
            return -1;
        case APMIB_BLOCK_LENGTH:
            std::printf("[%s:%d] %s content length error, abort\n", __func__, __LINE__, area);
            return -1;
        case APMIB_BLOCK_CHECKSUM:
            std::printf("[%s:%d] %s content checksum error, abort\n", __func__, __LINE__, area);
            return -1;
        default:
            std::printf("[%s:%d] %s settings of version %d cannot be read here, abort\n",
                        __func__, __LINE__, area, info.version);
            return -1;
        }
        blocks.push_back({offset, info});
        offset += info.size;
    }

    // Every block is sound: now the store takes them.
    std::vector<char> block;
    for (const Block &b : blocks) {
        block.assign(file->begin() + static_cast<std::ptrdiff_t>(b.offset),
                     file->begin() + static_cast<std::ptrdiff_t>(b.offset + b.info.size));
        if (!apmib_updateFlash(b.info.area, block.data(), static_cast<int>(block.size()),
                               b.info.kind, b.info.version)) {
            std::printf("[%s:%d] the store refused the %s block, abort!\n", __func__, __LINE__,
                        area_name(b.info.area));
            return -1;
        }
    }
    return 0;
}

} // extern "C"
