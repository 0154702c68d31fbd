// The store of this process and the C API over it.
//
// The process holds the committed store as last read (`committed_`) and its own uncommitted
// writes: whole values keyed by cell (`overlay_`) and, for tables, the changes it made
// (`tables_`, see table_change.h) with the rows they give over the committed ones. Reads check
// with one stat() whether the committed file was replaced and read it again if so (the changed
// tables are then made again over the new rows). A commit takes the lock, reads the latest
// committed file, puts this process's written values over it, replays its table changes over
// the latest rows and replaces the file.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "apmib.h"
#include "bounded_text.h"
#include "codec.h"
#include "faults.h"
#include "image.h"
#include "log.h"
#include "registry.h"
#include "section.h"
#include "store_file.h"
#include "table_change.h"

// get and set copy rows as whole entry sizes, so these structs must match the sizes of their table
// rows.
static_assert(sizeof(apmib_dhcps_pool) == APMIB_SIZEOF_MIB_DHCPS_SERVING_POOL_TBL,
              "the serving pool row and its table disagree");
static_assert(sizeof(apmib_timing_schedule) == APMIB_SIZEOF_MIB_TIMING_SCHEDULE_TBL,
              "the timing schedule row and its table disagree");

extern "C" {
// These globals select the interface for per-interface entries; see cell_of().
int wlan_idx = 0;
int vwlan_idx = 0;
}

namespace apmib {
namespace {

// These defaults are used unless APMIB_STORE or APMIB_FAIL_FILE names another path.
constexpr const char *kStorePath = "/etc/apmib/store.bin";
constexpr const char *kFaultPath = "/var/apmib.fail";

std::string environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    // An unset or empty variable both give the fallback.
    return value && *value ? value : fallback;
}

// Reads look first in tables_, then in overlay_, then in committed_. Writes stay in overlay_ and
// tables_ until commit(), reset_to_factory() or discard() clears them.
class Store {
public:
    bool init();
    int get(int id, void *out);
    int set(int id, const void *in);
    bool commit();
    bool reset_to_factory();
    void discard() { drop_own_writes(); }
    bool swap_radios(int a, int b);
    Image snapshot();
    bool import_block(const section::Checked &block);

private:
    // Public operations call this first, so the store is read on first use even without
    // apmib_init.
    void ensure_ready()
    {
        if (!ready_) init();
    }
    void refresh();
    void adopt(file::Loaded loaded);
    void adopt_written(Image image);
    std::optional<std::size_t> cell_of(const Entry &e) const;
    const Bytes &value(std::size_t cell) const;
    Bytes &writable(std::size_t cell);
    int read_table(const Entry &e, Op op, std::size_t cell, std::uint8_t *out);
    int change_table(const Entry &e, Op op, std::size_t cell, const std::uint8_t *in);
    void replace_table(const Entry &e, std::size_t cell, Bytes rows);
    void replay_tables();
    void replay_tables_into(Image &image) const;
    void drop_own_writes()
    {
        overlay_.clear();
        tables_.clear();
    }

    // A table this process changed: its changes in order, and the rows they give over the
    // committed rows (what this process reads).
    struct ChangedTable {
        const Entry *entry;
        std::vector<TableChange> changes;
        Bytes rows;
    };

    std::string path_;
    Image committed_;
    UniqueFd committed_file_; // held open: its inode number cannot be reused meanwhile
    // The identity of the committed file as last read; refresh() compares it with the file now at
    // path_.
    file::Identity identity_;
    std::map<std::size_t, Bytes> overlay_;       // values that are not tables
    std::map<std::size_t, ChangedTable> tables_; // tables
    Faults faults_;
    bool ready_ = false;
};

// This only logs. The caller adopts loaded.image whatever the status.
void log_load_problem(const std::string &path, const file::Loaded &loaded)
{
    switch (loaded.status) {
    case file::Status::Ok:
        break;
    case file::Status::Missing:
        log_line("no store at %s, using the factory defaults", path.c_str());
        break;
    case file::Status::Unreadable:
        log_line("cannot read the store %s (%s), using the factory defaults", path.c_str(),
                 loaded.why.c_str());
        break;
    case file::Status::Damaged:
        log_line("the store %s is damaged (%s), using the factory defaults", path.c_str(),
                 loaded.why.c_str());
        break;
    }
}

// The environment is read again on each call, so apmib_reinit can point at another store. Returns
// true unless something throws.
bool Store::init()
{
    path_ = environment_or("APMIB_STORE", kStorePath);
    faults_.watch(environment_or("APMIB_FAIL_FILE", kFaultPath));
    // Dropped before loading, so a reinit also discards any uncommitted writes.
    drop_own_writes();
    auto loaded = file::load(path_);
    log_load_problem(path_, loaded);
    adopt(std::move(loaded));
    ready_ = true;
    return true;
}

void Store::adopt(file::Loaded loaded)
{
    committed_ = std::move(loaded.image);
    committed_file_ = std::move(loaded.file);
    identity_ = loaded.identity;
    // Must follow the new committed_, since each changed table's rows are derived from the
    // committed rows.
    replay_tables();
}

// Makes this process's table changes again over the committed rows just adopted: reads show
// what a commit would write. A change that no longer applies is left out here as it would be
// there.
void Store::replay_tables()
{
    for (auto &[cell, table] : tables_) {
        table.rows = committed_.cells[cell];
        // apply()'s outcome is ignored here, so a change that no longer applies is simply skipped.
        for (const TableChange &change : table.changes) apply(*table.entry, table.rows, change);
    }
}

// The commit's half of the same: over the latest committed rows, with one line for each change
// that is not made.
void Store::replay_tables_into(Image &image) const
{
    for (const auto &[cell, table] : tables_) {
        const Entry &e = *table.entry;
        // The name is not NUL-terminated, so it is printed with %.*s, which takes an int length.
        const auto name = static_cast<int>(e.name.size());
        Bytes &rows = image.cells[cell];
        for (const TableChange &change : table.changes) {
            const Outcome outcome = apply(e, rows, change);
            if (outcome == Outcome::Full)
                log_line("commit: %.*s is full, a row added here is dropped", name, e.name.data());
            else if (outcome == Outcome::NotFound && change.op == Op::Modify)
                log_line("commit: a row of %.*s changed here was changed or removed by another "
                         "program meanwhile; its change here is dropped",
                         name, e.name.data());
        }
    }
}

// Called with the commit lock held, right after `image` was written: the file at the path is
// that image.
void Store::adopt_written(Image image)
{
    committed_ = std::move(image);
    // Reopens the file just written so that its inode stays pinned for later identity checks.
    committed_file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    identity_ = committed_file_ ? file::identify(committed_file_.get()) : file::Identity{};
    // The own writes are in the file now.
    drop_own_writes();
}

void Store::refresh()
{
    // Costs one identity check; the file is only read again when it was replaced.
    if (file::identify(path_) == identity_) return;
    auto loaded = file::load(path_);
    log_load_problem(path_, loaded);
    adopt(std::move(loaded));
}

std::optional<std::size_t> Store::cell_of(const Entry &e) const
{
    if (!e.per_interface) return e.first_cell;
    if (wlan_idx < 0 || wlan_idx >= kRadios || vwlan_idx < 0 || vwlan_idx >= kVwlans) {
        log_line("interface selection out of range (wlan_idx %d, vwlan_idx %d) for %.*s", wlan_idx,
                 vwlan_idx, static_cast<int>(e.name.size()), e.name.data());
        return std::nullopt;
    }
    // For example, wlan_idx 1 and vwlan_idx 2 give first_cell + 1 * 6 + 2 = first_cell + 8. Global
    // entries ignore both indices.
    return e.first_cell + static_cast<std::size_t>(wlan_idx * kVwlans + vwlan_idx);
}

const Bytes &Store::value(std::size_t cell) const
{
    if (auto table = tables_.find(cell); table != tables_.end()) return table->second.rows;
    auto own = overlay_.find(cell);
    return own != overlay_.end() ? own->second : committed_.cells[cell];
}

Bytes &Store::writable(std::size_t cell)
{
    // The first write copies the committed value, so the overlay starts at the entry's full stored
    // size before set() overwrites it.
    auto [it, added] = overlay_.try_emplace(cell);
    if (added) it->second = committed_.cells[cell];
    return it->second;
}

int Store::get(int id, void *out)
{
    ensure_ready();
    const auto target = resolve(id);
    if (!target) {
        log_line("get: unknown id %d", id);
        return 0;
    }
    const Entry &e = *target->entry;
    // A null buffer or a fault-blocked entry fails before any file is read.
    if (!out || faults_.blocks(Faults::Access::Get, e)) return 0;
    const auto cell = cell_of(e);
    if (!cell) return 0;
    // Refreshed only after the cheap checks pass, so a failed call reads nothing.
    refresh();
    auto *bytes = static_cast<std::uint8_t *>(out);
    if (target->op == Op::Value) {
        const Bytes &v = value(*cell);
        // Copies the whole stored value; the caller's buffer must hold it (see apmib_entry_size).
        std::memcpy(bytes, v.data(), v.size());
        return 1;
    }
    return read_table(e, target->op, *cell, bytes);
}

int Store::read_table(const Entry &e, Op op, std::size_t cell, std::uint8_t *out)
{
    const Bytes &rows = value(cell);
    // A table cell is its rows packed back to back, so the count is its size divided by the row
    // size.
    const int count = static_cast<int>(rows.size() / e.size);
    if (op == Op::Count) {
        std::memcpy(out, &count, sizeof count);
        return 1;
    }
    // Add, Delete and the other changing operations give 0 when passed to get.
    if (op != Op::Read) return 0;
    // The caller passes a 1-based row index in the first byte of `out`, which the row then
    // overwrites. For example, index 3 of 5 rows copies bytes 2*size through 3*size. Only rows up
    // to 255 can be named.
    const int index = out[0];
    if (index < 1 || index > count) return 0;
    std::memcpy(out, rows.data() + static_cast<std::size_t>(index - 1) * e.size, e.size);
    return 1;
}

int Store::set(int id, const void *in)
{
    ensure_ready();
    const auto target = resolve(id);
    if (!target) {
        log_line("set: unknown id %d", id);
        return 0;
    }
    const Entry &e = *target->entry;
    if (!in || faults_.blocks(Faults::Access::Set, e)) return 0;
    const auto cell = cell_of(e);
    if (!cell) return 0;
    refresh();
    const auto *bytes = static_cast<const std::uint8_t *>(in);
    if (target->op != Op::Value) return change_table(e, target->op, *cell, bytes);

    Bytes &v = writable(*cell);
    if (e.type == Type::Text) {
        const auto *text = static_cast<const char *>(in);
        // Text is cut at e.size bytes or its first NUL, so the input needs no NUL within the size.
        store_text(v, std::string_view(text, strnlen(text, e.size)));
    } else {
        // Every other type copies exactly e.size bytes from `in`.
        std::memcpy(v.data(), bytes, e.size);
    }
    return 1;
}

int Store::change_table(const Entry &e, Op op, std::size_t cell, const std::uint8_t *in)
{
    if (op != Op::Add && op != Op::Delete && op != Op::Modify && op != Op::DeleteAll) return 0;
    TableChange change = table_change(e, op, in);
    auto known = tables_.find(cell);
    // The change is tried on a copy, so a Full (-1) or NotFound (0) result leaves no trace in
    // tables_.
    Bytes rows = known != tables_.end() ? known->second.rows : committed_.cells[cell];
    switch (apply(e, rows, change)) {
    case Outcome::Full:
        return -1;
    case Outcome::NotFound:
        return 0;
    case Outcome::Done:
        break;
    }
    if (known == tables_.end()) known = tables_.emplace(cell, ChangedTable{&e, {}, {}}).first;
    ChangedTable &table = known->second;
    if (op == Op::DeleteAll) table.changes.clear(); // nothing before it matters any more
    table.changes.push_back(std::move(change));
    table.rows = std::move(rows);
    return 1;
}

// The table becomes `rows`, whatever others commit to it meanwhile.
void Store::replace_table(const Entry &e, std::size_t cell, Bytes rows)
{
    // insert_or_assign drops earlier changes. A DeleteAll followed by one Add per row means a
    // commit writes exactly these rows.
    ChangedTable &table = tables_.insert_or_assign(cell, ChangedTable{&e, {}, {}}).first->second;
    table.changes.push_back({Op::DeleteAll, {}, {}});
    // A trailing part of a row shorter than e.size is ignored.
    for (std::size_t at = 0; at + e.size <= rows.size(); at += e.size) {
        const auto first = rows.begin() + static_cast<std::ptrdiff_t>(at);
        table.changes.push_back({Op::Add, Bytes(first, first + e.size), {}});
    }
    table.rows = std::move(rows);
}

bool Store::commit()
{
    ensure_ready();
    // With no own writes, nothing is locked or written.
    if (overlay_.empty() && tables_.empty()) return true;
    std::string why;
    // The lock is held through load, merge and replace, so commits from other processes cannot
    // interleave and lose each other's writes.
    auto lock = file::CommitLock::acquire(path_, why);
    if (!lock) {
        log_line("commit failed: %s", why.c_str());
        return false;
    }
    auto latest = file::load(path_);
    if (latest.status != file::Status::Ok && latest.status != file::Status::Missing)
        log_line("commit over a damaged store %s (%s): unwritten entries get factory values",
                 path_.c_str(), latest.why.c_str());
    Image merged = std::move(latest.image);
    // Whole own values win over whatever others committed to the same cell meanwhile.
    for (const auto &[cell, v] : overlay_) merged.cells[cell] = v;
    replay_tables_into(merged);
    // If this fails, the own writes are kept, so a later commit can try again.
    if (!file::replace(path_, file::encode(merged), why)) {
        log_line("commit failed: %s", why.c_str());
        return false;
    }
    adopt_written(std::move(merged));
    return true;
}

bool Store::reset_to_factory()
{
    ensure_ready();
    std::string why;
    auto lock = file::CommitLock::acquire(path_, why);
    if (!lock) {
        log_line("factory reset failed: %s", why.c_str());
        return false;
    }
    Image fresh = factory_image();
    // Hardware cells are carried over only when the latest store loaded Ok; otherwise every cell
    // gets its factory value.
    if (auto latest = file::load(path_); latest.status == file::Status::Ok)
        for (const Entry &e : entries())
            if (e.hardware)
                for (int i = 0; i < e.cells(); ++i)
                    fresh.cells[e.first_cell + static_cast<std::size_t>(i)] =
                        std::move(latest.image.cells[e.first_cell + static_cast<std::size_t>(i)]);
    if (!file::replace(path_, file::encode(fresh), why)) {
        log_line("factory reset failed: %s", why.c_str());
        return false;
    }
    // This also drops every uncommitted write of this process.
    adopt_written(std::move(fresh));
    return true;
}

// Exchanges every per-interface setting of two radios (uncommitted, like any write). What
// belongs to the radio hardware itself stays with it.
bool Store::swap_radios(int a, int b)
{
    ensure_ready();
    refresh();
    // Checked after refresh(); a radio outside 0..kRadios-1 fails the whole call.
    if (a < 0 || b < 0 || a >= kRadios || b >= kRadios)
        return false;
    if (a == b)
        return true;
    for (const Entry &e : entries()) {
        // Global entries and radio-hardware entries are skipped.
        if (!e.per_interface || e.hardware)
            continue;
        for (int v = 0; v < kVwlans; v++) {
            const std::size_t ca = e.first_cell + std::size_t(a * kVwlans + v);
            const std::size_t cb = e.first_cell + std::size_t(b * kVwlans + v);
            // Both values are copied from what this process reads, own writes included, before
            // either is replaced.
            Bytes va = value(ca), vb = value(cb);
            if (e.is_table()) {
                // Tables become a DeleteAll followed by Adds, so the swap holds even if others
                // change these rows before the commit.
                replace_table(e, ca, std::move(vb));
                replace_table(e, cb, std::move(va));
            } else {
                writable(ca) = std::move(vb);
                writable(cb) = std::move(va);
            }
        }
    }
    return true;
}

// The whole store as this process reads it: the committed one with its own writes on top.
Image Store::snapshot()
{
    ensure_ready();
    refresh();
    Image image = committed_;
    for (const auto &[cell, v] : overlay_) image.cells[cell] = v;
    // Table rows are applied last, over any overlay value of the same cell.
    for (const auto &[cell, table] : tables_) image.cells[cell] = table.rows;
    return image;
}

// Commits the settings of a checked block over the latest committed store at once. This
// process's own writes are no part of it: they stay uncommitted, over the imported values.
bool Store::import_block(const section::Checked &block)
{
    ensure_ready();
    std::string why;
    auto lock = file::CommitLock::acquire(path_, why);
    if (!lock) {
        log_line("import failed: %s", why.c_str());
        return false;
    }
    auto latest = file::load(path_);
    if (latest.status != file::Status::Ok && latest.status != file::Status::Missing)
        log_line("import over a damaged store %s (%s): other entries get factory values",
                 path_.c_str(), latest.why.c_str());
    Image merged = std::move(latest.image);
    // If take() fails, nothing is written; if replace() fails, committed_ stays as it was.
    if (!section::take(block, merged, why) || !file::replace(path_, file::encode(merged), why)) {
        log_line("import failed: %s", why.c_str());
        return false;
    }
    committed_ = std::move(merged);
    committed_file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    identity_ = committed_file_ ? file::identify(committed_file_.get()) : file::Identity{};
    // Unlike adopt_written(), the own writes are kept; their tables are rebuilt over the imported
    // rows.
    replay_tables();
    return true;
}

Store &store()
{
    // One store per process, built on the first call.
    static Store instance;
    return instance;
}

// No exception leaves the C API: a failed allocation fails the call.
template <class Result, class Call> Result guarded(Result failure, Call call) noexcept
{
    try {
        return call();
    } catch (...) {
        log_line("out of memory");
        return failure;
    }
}

// A single saved pair: a second apmib_save_wlanIdx overwrites the first.
int saved_wlan_idx = 0;
int saved_vwlan_idx = 0;

} // namespace

Image current_image()
{
    return store().snapshot();
}

} // namespace apmib

using apmib::guarded;
using apmib::store;

extern "C" {

int apmib_init(void)
{
    return guarded(0, [] { return store().init() ? 1 : 0; });
}

int apmib_reinit(void)
{
    return apmib_init();
}

int apmib_get(int id, void *value)
{
    return guarded(0, [&] { return store().get(id, value); });
}

int apmib_set(int id, const void *value)
{
    return guarded(0, [&] { return store().set(id, value); });
}

int apmib_update(int type)
{
    // The type must be a non-zero mask of the three low bits, so 8 is rejected. Every accepted
    // type commits all own writes alike.
    if (type <= 0 || (type & ~7) != 0) {
        apmib::log_line("update: unsupported type %d", type);
        return 0;
    }
    return guarded(0, [] { return store().commit() ? 1 : 0; });
}

int apmib_updateDef(void)
{
    return guarded(0, [] { return store().reset_to_factory() ? 1 : 0; });
}

void apmib_discard(void)
{
    // Not guarded: it only clears the two maps.
    store().discard();
}

int apmib_swap_radios(int a, int b)
{
    return guarded(0, [&] { return store().swap_radios(a, b) ? 1 : 0; });
}

int apmib_save_wlanIdx(void)
{
    apmib::saved_wlan_idx = wlan_idx;
    apmib::saved_vwlan_idx = vwlan_idx;
    return 1;
}

int apmib_recov_wlanIdx(void)
{
    wlan_idx = apmib::saved_wlan_idx;
    vwlan_idx = apmib::saved_vwlan_idx;
    return 1;
}

int apmib_entry_size(int id)
{
    const auto target = apmib::resolve(id);
    if (!target) return 0;
    // Count ids move an int, counted here as 4 bytes; every other id moves the entry size, which
    // is one row for a table. The store need not be initialized.
    return target->op == apmib::Op::Count ? 4 : target->entry->size;
}

int apmib_updateFlash(int area, char *data, int len, int kind, int version)
{
    return guarded(0, [&] {
        if (data == nullptr || len < 0) return 0;
        apmib::section::Checked block;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(data),
                                     static_cast<std::size_t>(len));
        const int status = apmib::section::check(bytes, block);
        if (status != APMIB_BLOCK_OK) {
            apmib::log_line("import: damaged block (check %d), nothing changed", status);
            return 0;
        }
        // The caller's area, kind, version and length must all match the block; the length check
        // means `data` holds exactly this one block.
        if (block.info.area != area || block.info.kind != kind || block.info.version != version ||
            block.info.size != static_cast<unsigned long>(len)) {
            apmib::log_line("import: the block is not the one described (area %d, kind %d, "
                            "version %d, %d bytes)",
                            area, kind, version, len);
            return 0;
        }
        if (version != apmib::section::kVersion) {
            apmib::log_line("import: settings of version %d are unknown here", version);
            return 0;
        }
        if (area == APMIB_AREA_DS) {
            apmib::log_line("import: the factory defaults are part of this build; the default "
                            "settings of the file are left aside");
            // Reported as success, though nothing is changed.
            return 1;
        }
        return store().import_block(block) ? 1 : 0;
    });
}

int apmib_check_block(const void *data, unsigned long avail, struct apmib_block_info *info)
{
    return guarded(APMIB_BLOCK_NOMEM, [&] {
        if (data == nullptr) return APMIB_BLOCK_SHORT;
        apmib::section::Checked block;
        const int status = apmib::section::check(
            std::span(static_cast<const std::uint8_t *>(data), static_cast<std::size_t>(avail)),
            block);
        // The info is filled even on failure, as far as check() got.
        if (info != nullptr) *info = block.info;
        return status;
    });
}

int Encode(const unsigned char *in, unsigned int in_len, unsigned char *out, unsigned int out_size)
{
    if ((in == nullptr && in_len != 0) || (out == nullptr && out_size != 0)) return -1;
    return guarded(-1, [&] {
        const auto n = apmib::codec::encode(std::span(in, in_len), std::span(out, out_size));
        // Returns -1 for a null buffer with a non-zero length, for a codec failure, or for a
        // result above INT_MAX; Decode follows the same rule.
        return n && *n <= 0x7fffffffu ? static_cast<int>(*n) : -1;
    });
}

int Decode(const unsigned char *in, unsigned int in_len, unsigned char *out, unsigned int out_size)
{
    if ((in == nullptr && in_len != 0) || (out == nullptr && out_size != 0)) return -1;
    const auto n = apmib::codec::decode(std::span(in, in_len), std::span(out, out_size));
    return n && *n <= 0x7fffffffu ? static_cast<int>(*n) : -1;
}

} // extern "C"
