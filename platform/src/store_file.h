// The store file: format, loading, atomic replacement and the commit lock.
//
// Layout (all header and record fields little-endian):
//   header, 24 bytes:
//     0  magic "APMB"
//     4  u16 format version (1)
//     6  u16 header size (24)
//     8  u32 payload length (bytes after the header)
//    12  u32 record count
//    16  u32 CRC-32 of the payload
//    20  u32 CRC-32 of header bytes 0..19
//   payload: records, one per entry and interface:
//     u32 id, u8 interface (0 for global entries), u8 0, u16 row size (tables; 0 otherwise),
//     u32 data length, data (the value as the API sees it; a table's rows one after another)
// Records are keyed by id: a file may lack entries (they get their factory values) or carry
// ids this build does not know (kept and written back), and a value's size may differ from
// the current one (cut or zero-padded; texts stay NUL-terminated).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "image.h"
#include "unique_fd.h"

namespace apmib::file {

inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 24;

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Enough of stat() to tell that the file at a path is no longer the one that was read.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Identity &) const = default;
};
Identity identify(const std::string &path);
Identity identify(int fd);

// Encoding and decoding. decode() fills `image` (which must hold the factory defaults) from
// the records; on failure it returns false with the reason and leaves `image` unusable.
Bytes encode(const Image &image);
Bytes encode_records(std::span<const ForeignRecord> records);
bool decode(std::span<const std::uint8_t> bytes, Image &image, std::string &why);

enum class Status { Ok, Missing, Unreadable, Damaged };
struct Loaded {
    Status status = Status::Missing;
    std::string why;   // when not Ok
    Image image;       // the factory defaults when not Ok
    UniqueFd file;     // the file that was read, held open so its identity stays unique
    Identity identity; // of that file
};
Loaded load(const std::string &path);

// Replaces the file at `path` by `bytes` so that a crash leaves either the old or the new file:
// temporary file, fsync, rename, fsync of the directory. Creates the directory when missing.
bool replace(const std::string &path, std::span<const std::uint8_t> bytes, std::string &why);

// Exclusive lock of the store for a commit: flock() on "<path>.lock".
class CommitLock {
public:
    static std::optional<CommitLock> acquire(const std::string &path, std::string &why);

private:
    explicit CommitLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace apmib::file
