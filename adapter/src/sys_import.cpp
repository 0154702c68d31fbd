// Import of a saved configuration file (the blocks of platform/README.md). All or nothing:
// every block is checked whole - its head and compressed data inside the file, its expansion,
// the header's length, tag and checksum - before the store imports the first.
#include <cstdio>
#include <string>
#include <vector>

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

} // namespace

extern "C" {

int after_download(const char *path)
{
    if (path == nullptr) return -1;
    const auto file = platadapter::read_file(path, kMaxFile);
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
