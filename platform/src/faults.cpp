/*
 * Decides, for each apmib_get or apmib_set, whether the test fault file makes that access fail.
 * blocks() re-parses the file through reread() only when the file's identity differs from the one
 * remembered at the last read, and reread() rebuilds the rule list from scratch.
 */
#include "faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace apmib {
namespace {

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

const Entry *entry_named(std::string_view token)
{
    int id = 0, base = 10;
    std::string_view digits = token;
    // Hex needs at least one digit after the 0x. A token that is not wholly a number, such as
    // "12a", is looked up as a name instead.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id, base);
    if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) {
        auto target = resolve(id);
        return target ? target->entry : nullptr;
    }
    return find_entry(token);
}

} // namespace

void Faults::watch(std::string path)
{
    path_ = std::move(path);
    seen_ = {};
    pinned_.reset();
    rules_.clear();
}

bool Faults::blocks(Access access, const Entry &entry)
{
    if (file::identify(path_) != seen_) reread();
    return std::any_of(rules_.begin(), rules_.end(),
                       [&](const Rule &r) { return r.access == access && r.id == entry.id; });
}

void Faults::reread()
{
    rules_.clear();
    pinned_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!pinned_) {
        // A missing or unopenable file has its identity recorded as well, so a later blocks()
        // rereads only once the path changes.
        seen_ = file::identify(path_);
        return;
    }
    seen_ = file::identify(pinned_.get());
    std::string text;
    char chunk[512];
    ssize_t n;
    // Reading stops at end of file, on a read error, or once 64 KiB have been gathered.
    while ((n = ::read(pinned_.get(), chunk, sizeof chunk)) > 0 && text.size() < 65536)
        text.append(chunk, static_cast<std::size_t>(n));

    std::string_view rest = text;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        // For example, "  set 0x1234  # note" gives verb "set" and target "0x1234". A line with no
        // space or tab after trimming is skipped.
        line = trim(line.substr(0, line.find('#')));
        const auto space = line.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        const std::string_view verb = line.substr(0, space), target = trim(line.substr(space));
        if (verb != "get" && verb != "set") continue;
        if (const Entry *e = entry_named(target))
            rules_.push_back({verb == "get" ? Access::Get : Access::Set, e->id});
    }
}

} // namespace apmib
