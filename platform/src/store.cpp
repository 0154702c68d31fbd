// The store of this process and the C API over it.
//
// The process holds the committed store as last read (`committed_`) and its own uncommitted
// writes (`overlay_`, whole values keyed by cell). Reads check with one stat() whether the
// committed file was replaced and read it again if so. A commit takes the lock, reads the
// latest committed file, puts this process's written values over it and replaces the file.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "apmib.h"
#include "bounded_text.h"
#include "faults.h"
#include "image.h"
#include "log.h"
#include "registry.h"
#include "store_file.h"

static_assert(sizeof(apmib_dhcps_pool) == APMIB_SIZEOF_MIB_DHCPS_SERVING_POOL_TBL,
              "the serving pool row and its table disagree");
static_assert(sizeof(apmib_timing_schedule) == APMIB_SIZEOF_MIB_TIMING_SCHEDULE_TBL,
              "the timing schedule row and its table disagree");

extern "C" {
int wlan_idx = 0;
int vwlan_idx = 0;
}

namespace apmib {
namespace {

constexpr const char *kStorePath = "/etc/apmib/store.bin";
constexpr const char *kFaultPath = "/var/apmib.fail";

std::string environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

class Store {
public:
    bool init();
    int get(int id, void *out);
    int set(int id, const void *in);
    bool commit();
    bool reset_to_factory();
    void discard() { overlay_.clear(); }
    bool swap_radios(int a, int b);

private:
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

    std::string path_;
    Image committed_;
    UniqueFd committed_file_; // held open: its inode number cannot be reused meanwhile
    file::Identity identity_;
    std::map<std::size_t, Bytes> overlay_;
    Faults faults_;
    bool ready_ = false;
};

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

bool Store::init()
{
    path_ = environment_or("APMIB_STORE", kStorePath);
    faults_.watch(environment_or("APMIB_FAIL_FILE", kFaultPath));
    overlay_.clear();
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
}

// Called with the commit lock held, right after `image` was written: the file at the path is
// that image.
void Store::adopt_written(Image image)
{
    committed_ = std::move(image);
    committed_file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    identity_ = committed_file_ ? file::identify(committed_file_.get()) : file::Identity{};
    overlay_.clear();
}

void Store::refresh()
{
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
    return e.first_cell + static_cast<std::size_t>(wlan_idx * kVwlans + vwlan_idx);
}

const Bytes &Store::value(std::size_t cell) const
{
    auto own = overlay_.find(cell);
    return own != overlay_.end() ? own->second : committed_.cells[cell];
}

Bytes &Store::writable(std::size_t cell)
{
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
    if (!out || faults_.blocks(Faults::Access::Get, e)) return 0;
    const auto cell = cell_of(e);
    if (!cell) return 0;
    refresh();
    auto *bytes = static_cast<std::uint8_t *>(out);
    if (target->op == Op::Value) {
        const Bytes &v = value(*cell);
        std::memcpy(bytes, v.data(), v.size());
        return 1;
    }
    return read_table(e, target->op, *cell, bytes);
}

int Store::read_table(const Entry &e, Op op, std::size_t cell, std::uint8_t *out)
{
    const Bytes &rows = value(cell);
    const int count = static_cast<int>(rows.size() / e.size);
    if (op == Op::Count) {
        std::memcpy(out, &count, sizeof count);
        return 1;
    }
    if (op != Op::Read) return 0;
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
        store_text(v, std::string_view(text, strnlen(text, e.size)));
    } else {
        std::memcpy(v.data(), bytes, e.size);
    }
    return 1;
}

int Store::change_table(const Entry &e, Op op, std::size_t cell, const std::uint8_t *in)
{
    const std::span<const std::uint8_t> row(in, e.size);
    // Offset of the first row equal to `row`, or -1.
    auto find_row = [&](const Bytes &rows) {
        for (std::size_t at = 0; at < rows.size(); at += e.size)
            if (std::equal(row.begin(), row.end(), rows.begin() + static_cast<std::ptrdiff_t>(at)))
                return static_cast<std::ptrdiff_t>(at);
        return std::ptrdiff_t{-1};
    };
    switch (op) {
    case Op::Add: {
        if (value(cell).size() / e.size >= e.capacity) return -1;
        Bytes &rows = writable(cell);
        rows.insert(rows.end(), row.begin(), row.end());
        return 1;
    }
    case Op::Delete:
    case Op::Modify: {
        const auto at = find_row(value(cell));
        if (at < 0) return 0;
        Bytes &rows = writable(cell);
        if (op == Op::Delete)
            rows.erase(rows.begin() + at, rows.begin() + at + e.size);
        else
            std::memcpy(rows.data() + at, in + e.size, e.size);
        return 1;
    }
    case Op::DeleteAll:
        writable(cell).clear();
        return 1;
    case Op::Value:
    case Op::Count:
    case Op::Read:
        break;
    }
    return 0;
}

bool Store::commit()
{
    ensure_ready();
    if (overlay_.empty()) return true;
    std::string why;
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
    for (const auto &[cell, v] : overlay_) merged.cells[cell] = v;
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
    adopt_written(std::move(fresh));
    return true;
}

// Exchanges every per-interface setting of two radios (uncommitted, like any write). What
// belongs to the radio hardware itself stays with it.
bool Store::swap_radios(int a, int b)
{
    ensure_ready();
    refresh();
    if (a < 0 || b < 0 || a >= kRadios || b >= kRadios)
        return false;
    if (a == b)
        return true;
    for (const Entry &e : entries()) {
        if (!e.per_interface || e.hardware)
            continue;
        for (int v = 0; v < kVwlans; v++) {
            const std::size_t ca = e.first_cell + std::size_t(a * kVwlans + v);
            const std::size_t cb = e.first_cell + std::size_t(b * kVwlans + v);
            Bytes va = value(ca), vb = value(cb);
            writable(ca) = std::move(vb);
            writable(cb) = std::move(va);
        }
    }
    return true;
}

Store &store()
{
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

int saved_wlan_idx = 0;
int saved_vwlan_idx = 0;

} // namespace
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

int apmib_updateFlash(int, char *, int, int, int)
{
    apmib::log_line("importing a configuration section is not supported");
    return 0;
}

} // extern "C"
