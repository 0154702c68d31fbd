/*
 * Converts between the in-memory Image and the on-disk store file, and reads and replaces that
 * file. Writing runs encode, then encode_records, then replace; reading runs load, then decode,
 * then adopt_value for each known record. The file layout in store_file.h is built and checked
 * with the little-endian helpers and crc32. Identity snapshots come from stat on a path or fstat
 * on the held descriptor. CommitLock serialises commits through a separate lock file, because
 * replace swaps the store's inode on every commit.
 */
#include "store_file.h"
#include "log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bounded_text.h"

namespace apmib::file {
namespace {

// Compared against the first four header bytes; decode rejects anything else as not a store file.
constexpr std::array<std::uint8_t, 4> kMagic = {'A', 'P', 'M', 'B'};
// Per-record header: u32 id (4) + interface (1) + padding byte (1) + u16 row size (2) + u32 length
// (4) = 12 bytes.
constexpr std::size_t kRecordHeader = 12;
// load rejects larger sizes before allocating, so a damaged size field cannot make it reserve huge
// buffers.
constexpr std::size_t kMaxFileSize = 16u << 20; // far above any real store

// Built at compile time: entry i is the CRC-32 remainder of byte i after eight bit-at-a-time
// steps, least significant bit first, so crc32 can then handle a whole byte per lookup.
constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// Little-endian: 0x1234 is appended as 0x34, 0x12.
void put_u16(Bytes &out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes &out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint16_t get_u16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get_u32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
// Overwrites four bytes already in `out` (it does not append), so header fields can be filled
// after the payload is built.
void set_u32(Bytes &out, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Folds a timespec into one count: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// exists is true only here; a failed stat or fstat yields the default Identity with exists false.
Identity identity_of(const struct stat &st)
{
    return {
        true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Records why an operation failed; returns false for the caller to pass on.
bool fail(std::string &why, std::string text)
{
    why = std::move(text);
    return false;
}

// Puts a value read from the file into the entry's current shape.
void adopt_value(const Entry &e, std::uint16_t row_size, std::span<const std::uint8_t> data,
                 Bytes &cell)
{
    // The cell already holds the factory default, so each early return keeps that default.
    if (e.is_table()) {
        // A table's data must be whole rows of the stored row size; a record for this id stored as
        // a scalar (row_size 0) also ends here.
        if (row_size == 0 || data.size() % row_size != 0) return; // keep the default
        // Rows past the entry's capacity are dropped. Example: row_size 8, entry size 12, 24 bytes
        // of data give 3 rows and a 36-byte cell, each row holding its 8 stored bytes and then 4
        // zero bytes.
        const std::size_t rows = std::min<std::size_t>(data.size() / row_size, e.capacity);
        cell.assign(rows * e.size, 0);
        for (std::size_t r = 0; r < rows; ++r)
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(r * row_size),
                        std::min<std::size_t>(row_size, e.size),
                        cell.begin() + static_cast<std::ptrdiff_t>(r * e.size));
        return;
    }
    // A table record for an entry that is now scalar is ignored.
    if (row_size != 0) return;
    cell.assign(e.size, 0);
    // A longer stored value is cut to e.size; a shorter one leaves the rest zero.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), e.size), cell.begin());
    // Re-stores the text read back from the cell, so a value cut at the new size still follows
    // store_text's rules.
    if (e.type == Type::Text) store_text(cell, text_of(cell));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    // Loops because write may take only part of the buffer; an interrupted call is simply retried.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin forever.
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool make_directories(const std::string &dir)
{
    // Creates every prefix that ends just before a '/', plus the whole path. For "/a/b" it makes
    // "/a", then "/a/b". Starting at 1 skips the root itself.
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string prefix = dir.substr(0, at);
        // An existing directory is not an error, so repeated calls succeed.
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string directory_of(const std::string &path)
{
    // "store" gives ".", "/store" gives "/", "/etc/x/store" gives "/etc/x".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes)
{
    // Standard CRC-32 framing: start with all ones and invert at the end, so an empty span gives
    // 0.
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

Identity identify(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identity_of(st) : Identity{};
}

Identity identify(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? identity_of(st) : Identity{};
}

Bytes encode_records(std::span<const ForeignRecord> records)
{
    // The header is reserved as zeros and filled only after all records are appended, since it
    // needs the payload length and checksum.
    Bytes out(kHeaderSize, 0);
    for (const auto &r : records) {
        put_u32(out, r.id);
        // Interface byte, then the zero padding byte that fills out the 12-byte record header.
        out.push_back(r.interface);
        out.push_back(0);
        put_u16(out, r.row_size);
        put_u32(out, static_cast<std::uint32_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    out[4] = kVersion & 0xff;
    out[5] = kVersion >> 8;
    out[6] = kHeaderSize & 0xff;
    out[7] = kHeaderSize >> 8;
    set_u32(out, 8, static_cast<std::uint32_t>(out.size() - kHeaderSize));
    set_u32(out, 12, static_cast<std::uint32_t>(records.size()));
    // The payload checksum must be stored before the header checksum, because the header checksum
    // covers bytes 0..19, which include this field.
    set_u32(out, 16, crc32(std::span(out).subspan(kHeaderSize)));
    set_u32(out, 20, crc32(std::span(out).first(20)));
    return out;
}

Bytes encode(const Image &image)
{
    std::vector<ForeignRecord> records;
    records.reserve(image.cells.size() + image.foreign.size());
    // One record per entry cell. Tables carry their row size so a later build with a different row
    // size can re-cut them; scalars carry 0.
    for (const Entry &e : entries())
        for (int i = 0; i < e.cells(); ++i)
            records.push_back({static_cast<std::uint32_t>(e.id), static_cast<std::uint8_t>(i),
                               static_cast<std::uint16_t>(e.is_table() ? e.size : 0),
                               image.cells[e.first_cell + static_cast<std::size_t>(i)]});
    // Records with ids this build does not know are written back unchanged after the known ones,
    // so they survive a round trip.
    records.insert(records.end(), image.foreign.begin(), image.foreign.end());
    return encode_records(records);
}

bool decode(std::span<const std::uint8_t> bytes, Image &image, std::string &why)
{
    if (bytes.size() < kHeaderSize) return fail(why, "shorter than its header");
    const std::uint8_t *h = bytes.data();
    if (!std::equal(kMagic.begin(), kMagic.end(), h)) return fail(why, "not a store file");
    // The header checksum is checked before version and size, so a corrupted header is reported as
    // such and not as an unknown version.
    if (get_u32(h + 20) != crc32(bytes.first(20))) return fail(why, "header checksum mismatch");
    if (get_u16(h + 4) != kVersion) return fail(why, "unknown format version");
    if (get_u16(h + 6) != kHeaderSize) return fail(why, "unexpected header size");
    const auto payload = bytes.subspan(kHeaderSize);
    // A file cut short or padded shows up here, before any record is parsed.
    if (get_u32(h + 8) != payload.size()) return fail(why, "length mismatch (cut short?)");
    if (get_u32(h + 16) != crc32(payload)) return fail(why, "payload checksum mismatch");

    const std::uint32_t count = get_u32(h + 12);
    std::size_t at = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        // `at` never exceeds payload.size(), so this subtraction cannot wrap.
        if (payload.size() - at < kRecordHeader) return fail(why, "record cut short");
        const std::uint8_t *r = payload.data() + at;
        ForeignRecord rec{get_u32(r), r[4], get_u16(r + 6), {}};
        const std::uint32_t length = get_u32(r + 8);
        at += kRecordHeader;
        if (payload.size() - at < length) return fail(why, "record cut short");
        const auto data = payload.subspan(at, length);
        at += length;

        // Ids above the int range cannot name an entry and are kept as foreign records.
        const Entry *e = rec.id <= 0x7fffffffu ? find_entry(static_cast<int>(rec.id)) : nullptr;
        if (!e) {
            rec.data.assign(data.begin(), data.end());
            image.foreign.push_back(std::move(rec));
        } else if (rec.interface < e->cells()) {
            adopt_value(*e, rec.row_size, data, image.cells[e->first_cell + rec.interface]);
        }
    }
    // The record count and the payload length must agree exactly; spare bytes are rejected even
    // after `count` records.
    if (at != payload.size()) return fail(why, "bytes after the last record");
    return true;
}

Loaded load(const std::string &path)
{
    Loaded loaded;
    // Starts from the defaults because decode only overwrites the cells it finds records for.
    loaded.image = factory_image();
    loaded.file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!loaded.file) {
        loaded.status = errno == ENOENT ? Status::Missing : Status::Unreadable;
        loaded.why = errno_text("open");
        // After a failed open the identity comes from the path, so a missing file yields exists
        // false.
        loaded.identity = identify(path);
        return loaded;
    }
    // Taken from the open descriptor, so it describes the file actually read even if the path is
    // renamed over meanwhile.
    loaded.identity = identify(loaded.file.get());
    // Checked before the buffer is sized from st_size.
    if (loaded.identity.size < 0 || static_cast<std::size_t>(loaded.identity.size) > kMaxFileSize) {
        loaded.status = Status::Damaged;
        loaded.why = "implausible size";
        return loaded;
    }
    Bytes bytes(static_cast<std::size_t>(loaded.identity.size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread at explicit offsets; interrupted calls are retried.
        const ssize_t n = ::pread(loaded.file.get(), bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            loaded.status = Status::Unreadable;
            loaded.why = errno_text("read");
            return loaded;
        }
        // End of file before st_size means the file shrank; the shorter buffer then fails decode's
        // length check.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Trims the buffer to the bytes actually read.
    bytes.resize(got);
    if (!decode(bytes, loaded.image, loaded.why)) {
        loaded.status = Status::Damaged;
        // decode may have partly filled the image before failing, so it is reset to the pure
        // defaults.
        loaded.image = factory_image();
        return loaded;
    }
    loaded.status = Status::Ok;
    return loaded;
}

bool replace(const std::string &path, std::span<const std::uint8_t> bytes, std::string &why)
{
    const std::string dir = directory_of(path);
    if (!make_directories(dir)) return fail(why, errno_text("mkdir " + dir));
    // The temporary sits next to the store, in the same directory, so the rename below stays
    // within one file system.
    const std::string temporary = path + ".tmp";
    {
        // The scope closes the descriptor before the rename.
        UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out) return fail(why, errno_text("open " + temporary));
        // fsync before rename, so the name never points at data still only in the page cache.
        if (!write_all(out.get(), bytes) || ::fsync(out.get()) != 0) {
            // fail runs before unlink so the recorded errno is the one from write or fsync.
            const bool failed = fail(why, errno_text("write " + temporary));
            ::unlink(temporary.c_str());
            return failed;
        }
    }
    // rename replaces the old store in one step; readers see either the old file or the new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const bool failed = fail(why, errno_text("rename"));
        ::unlink(temporary.c_str());
        return failed;
    }
    // From the rename on, the new store is the store: a directory that cannot be synced makes
    // it less durable, not uncommitted, so it is logged and the commit still counts.
    UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0)
        log_line("%s", errno_text("fsync " + dir).c_str());
    return true;
}

std::optional<CommitLock> CommitLock::acquire(const std::string &path, std::string &why)
{
    const std::string dir = directory_of(path);
    // The directory is created here too, so a lock can be taken before any store file exists.
    if (!make_directories(dir)) {
        fail(why, errno_text("mkdir " + dir));
        return std::nullopt;
    }
    // A separate lock file is used because replace swaps the store's inode, and a lock on the
    // store itself would stay on the old inode.
    const std::string name = path + ".lock";
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        fail(why, errno_text("open " + name));
        return std::nullopt;
    }
    // Blocks until the exclusive lock is granted; an interrupted wait is retried.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        fail(why, errno_text("flock " + name));
        return std::nullopt;
    }
    // The lock lasts as long as the returned CommitLock owns the descriptor.
    return CommitLock(std::move(fd));
}

} // namespace apmib::file
