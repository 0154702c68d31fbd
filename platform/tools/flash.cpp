// flash: read and write the configuration store from the command line.
//
//   flash get NAME|ID             prints NAME=value; a table prints its count and its rows
//   flash set NAME|ID VALUE       writes the value and commits
//   flash set TABLE add HEX       appends a row (hexadecimal bytes, zero-padded) and commits
//   flash set TABLE del INDEX     removes row INDEX (1-based) and commits
//   flash set TABLE delall        removes every row and commits
//   flash all                     prints every entry, on every interface, tables expanded
//   flash reset | default-sw      commits the factory defaults
//   flash save FILE [hs] [cs]     saves the settings as a configuration file: one compressed
//                                 block per area, the current settings (cs) when none is named
//
// Names are the entry names with or without MIB_, in any case. Per-interface entries are named
// WLAN<r>_<NAME> (main interface of radio r) or WLAN<r>_VAP<v>_<NAME> (vwlan v, 1..5), with
// a leading WLAN_ of NAME left out: WLAN1_VAP2_SSID is MIB_WLAN_SSID of radio 1, vwlan 2.
// Without that prefix (or by id) they address radio 0, vwlan 0.
//
// Values: decimal numbers, dotted IPv4, MAC aa:bb:cc:dd:ee:ff, text in double quotes (with \",
// \\ and \xHH escapes) on output and as given on input, other bytes in hexadecimal.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apmib.h"
#include "image.h"
#include "registry.h"
#include "section.h"
#include "value_text.h"

namespace {

using apmib::Entry;

struct Address {
    const Entry *entry = nullptr;
    int radio = 0;
    int vwlan = 0;
};

int fail(const std::string &message)
{
    std::fprintf(stderr, "flash: %s\n", message.c_str());
    return 1;
}

int usage()
{
    std::fputs("usage: flash get NAME|ID\n"
               "       flash set NAME|ID VALUE\n"
               "       flash set TABLE add HEX | del INDEX | delall\n"
               "       flash all\n"
               "       flash reset\n"
               "       flash save FILE [hs] [cs]\n",
               stderr);
    return 2;
}

std::optional<int> number(std::string_view text)
{
    int value = 0, base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view short_name(std::string_view name, bool per_interface)
{
    name.remove_prefix(4); // "MIB_"
    if (per_interface && name.starts_with("WLAN_")) name.remove_prefix(5);
    return name;
}

std::string display_name(std::string_view name, const Address &at)
{
    if (!at.entry->per_interface) return std::string(short_name(name, false));
    std::string prefix = "WLAN" + std::to_string(at.radio) + "_";
    if (at.vwlan) prefix += "VAP" + std::to_string(at.vwlan) + "_";
    return prefix + std::string(short_name(name, true));
}

std::optional<Address> find_address(std::string_view arg)
{
    if (auto id = number(arg)) {
        auto target = apmib::resolve(*id);
        if (!target || (target->op != apmib::Op::Value && target->op != apmib::Op::Count &&
                        target->op != apmib::Op::Read))
            return std::nullopt;
        return Address{target->entry};
    }
    std::string name;
    for (char c : arg) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.starts_with("MIB_")) name.erase(0, 4);
    // WLAN<r>_[VAP<v>_]<NAME>
    if (name.size() > 6 && name.starts_with("WLAN") && (name[4] == '0' || name[4] == '1') &&
        name[5] == '_') {
        Address at{nullptr, name[4] - '0', 0};
        std::string rest = name.substr(6);
        if (rest.size() > 5 && rest.starts_with("VAP") && rest[3] >= '0' && rest[3] <= '5' &&
            rest[4] == '_') {
            at.vwlan = rest[3] - '0';
            rest.erase(0, 5);
        }
        for (const std::string &candidate : {rest, "WLAN_" + rest})
            if (const Entry *e = apmib::find_entry(candidate); e && e->per_interface) {
                at.entry = e;
                return at;
            }
        return std::nullopt;
    }
    if (const Entry *e = apmib::find_entry(name)) return Address{e};
    return std::nullopt;
}

void select_interface(const Address &at)
{
    wlan_idx = at.radio;
    vwlan_idx = at.vwlan;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Prints one entry on one interface; false when the store refuses to read it.
bool print(const Address &at)
{
    const Entry &e = *at.entry;
    select_interface(at);
    if (!e.is_table()) {
        std::vector<std::uint8_t> value(e.size);
        if (!apmib_get(e.id, value.data())) return false;
        std::string text = apmib::format_value(e, value);
        if (e.type == apmib::Type::Text) text = quoted(text);
        std::printf("%s=%s\n", display_name(e.name, at).c_str(), text.c_str());
        return true;
    }
    int count = 0;
    if (!apmib_get(e.id, &count)) return false;
    std::printf("%s=%d\n", display_name(e.name, at).c_str(), count);
    const std::string row_name = display_name(e.row_name, at);
    for (int i = 1; i <= count; ++i) {
        std::vector<std::uint8_t> row(e.size);
        row[0] = static_cast<std::uint8_t>(i);
        if (!apmib_get(APMIB_TBL_READ(e.id), row.data())) return false;
        std::printf("%s%d=%s\n", row_name.c_str(), i, apmib::to_hex(row).c_str());
    }
    return true;
}

int command_get(std::string_view arg)
{
    const auto at = find_address(arg);
    if (!at) return fail("no entry " + std::string(arg));
    return print(*at) ? 0 : fail("cannot read " + std::string(arg));
}

int command_all()
{
    int status = 0;
    for (const Entry &e : apmib::entries())
        for (int i = 0; i < e.cells(); ++i) {
            const Address at{&e, i / apmib::kVwlans, i % apmib::kVwlans};
            if (!print(at)) status = fail("cannot read " + display_name(e.name, at));
        }
    return status;
}

int commit(const std::string &what)
{
    return apmib_update(4) ? 0 : fail("cannot commit " + what);
}

int command_set_table(const Address &at, const std::vector<std::string_view> &args)
{
    const Entry &e = *at.entry;
    const std::string name = display_name(e.name, at);
    std::vector<std::uint8_t> row(e.size);
    select_interface(at);
    if (args.size() == 1 && args[0] == "delall") {
        if (!apmib_set(APMIB_TBL_DELALL(e.id), row.data())) return fail("cannot empty " + name);
        return commit(name);
    }
    if (args.size() == 2 && args[0] == "add") {
        if (!apmib::from_hex(args[1], row))
            return fail("a row of " + name + " is at most " + std::to_string(e.size) +
                        " bytes in hexadecimal");
        const int result = apmib_set(APMIB_TBL_ADD(e.id), row.data());
        if (result == -1) return fail(name + " is full");
        if (result != 1) return fail("cannot add to " + name);
        return commit(name);
    }
    if (args.size() == 2 && args[0] == "del") {
        const auto index = number(args[1]);
        if (!index || *index < 1 || *index > 255) return fail("bad row index for " + name);
        row[0] = static_cast<std::uint8_t>(*index);
        if (!apmib_get(APMIB_TBL_READ(e.id), row.data()) ||
            apmib_set(APMIB_TBL_DEL(e.id), row.data()) != 1)
            return fail("no such row in " + name);
        return commit(name);
    }
    return usage();
}

int command_set(std::string_view arg, const std::vector<std::string_view> &args)
{
    const auto at = find_address(arg);
    if (!at) return fail("no entry " + std::string(arg));
    if (at->entry->is_table()) return command_set_table(*at, args);
    if (args.size() != 1) return usage();
    const Entry &e = *at->entry;
    const std::string name = display_name(e.name, *at);
    // One byte more than the entry, so that a text that fills it exactly stays terminated.
    std::vector<std::uint8_t> value(e.size + 1u);
    if (!apmib::parse_value(e, args[0], std::span(value).first(e.size)))
        return fail("not a valid value for " + name);
    select_interface(*at);
    if (!apmib_set(e.id, value.data())) return fail("cannot write " + name);
    return commit(name);
}

int command_reset()
{
    if (!apmib_updateDef() || !apmib_reinit() || !apmib_update(4))
        return fail("cannot restore the factory defaults");
    return 0;
}

// Writes the settings as a configuration file (see apmib.h): a block for each area asked for,
// in that order. The file holds credentials: only its owner reads it. It appears whole or not
// at all.
int command_save(std::string_view path, const std::vector<std::string_view> &areas)
{
    std::vector<int> wanted;
    for (std::string_view a : areas) {
        if (a == "hs")
            wanted.push_back(APMIB_AREA_HS);
        else if (a == "cs")
            wanted.push_back(APMIB_AREA_CS);
        else
            return usage();
    }
    if (wanted.empty()) wanted.push_back(APMIB_AREA_CS);
    const apmib::Image image = apmib::current_image();
    std::vector<std::uint8_t> bytes;
    for (int area : wanted) {
        std::string why;
        const auto block = apmib::section::build(area, image, why);
        if (!block) return fail("cannot save the settings: " + why);
        bytes.insert(bytes.end(), block->begin(), block->end());
    }
    const std::string target(path);
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write " + temporary);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot write " + target);
    }
    return 0;
}

// A router fresh from the factory has no store until something is committed (apmib.h names
// its file).
bool no_store_yet()
{
    const char *env = std::getenv("APMIB_STORE");
    struct stat st {};
    return ::stat(env != nullptr && *env != '\0' ? env : "/etc/apmib/store.bin", &st) != 0 &&
           errno == ENOENT;
}

// Loads the store. Reading a router that has no store yet shows its factory defaults, which is
// no news: the store's line saying so is left to the commands that write, whose commit creates
// the store.
void load_store(bool writes)
{
    if (writes || !no_store_yet()) {
        apmib_init();
        return;
    }
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    apmib_init();
    std::fflush(stderr);
    if (saved >= 0 && null >= 0) ::dup2(saved, STDERR_FILENO);
    if (saved >= 0) ::close(saved);
    if (null >= 0) ::close(null);
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string_view command = args[0];
    load_store(command == "set" || command == "reset" || command == "default-sw");
    if (command == "get" && args.size() == 2) return command_get(args[1]);
    if (command == "set" && args.size() >= 3)
        return command_set(args[1], {args.begin() + 2, args.end()});
    if (command == "all" && args.size() == 1) return command_all();
    if ((command == "reset" || command == "default-sw") && args.size() == 1) return command_reset();
    if (command == "save" && args.size() >= 2) return command_save(args[1], {args.begin() + 2, args.end()});
    return usage();
}
