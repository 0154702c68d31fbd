// api_doc: writes the bus API document (docs/api.md) from the daemons' method and policy tables
// and the documentation kept beside them.
//
//   api_doc --out FILE                 write the document
//   api_doc --out FILE --check DOC     write it, then fail unless DOC is the same text
//
// Fails, writing nothing, when a table and its documentation disagree (a method without
// documentation, a required argument that is not in the policy, an unknown error code, ...).
#include "apidoc/daemons.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace
{

struct FileClose {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

bool read_file(const char *path, std::string &text)
{
    const File f(std::fopen(path, "rb"));
    if (!f) return false;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
    return std::ferror(f.get()) == 0;
}

bool write_file(const char *path, const std::string &text)
{
    File f(std::fopen(path, "wb"));
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    return std::fclose(f.release()) == 0 && written;
}

// 1-based number of the first line where the texts differ, and that line of each.
void first_difference(std::string_view a, std::string_view b)
{
    std::size_t line = 1;
    while (true) {
        const std::size_t ea = a.find('\n'), eb = b.find('\n');
        const std::string_view la = a.substr(0, ea), lb = b.substr(0, eb);
        if (la != lb || (ea == std::string_view::npos) != (eb == std::string_view::npos)) {
            std::fprintf(
                stderr,
                "  first difference at line %zu:\n    committed: %.*s\n    tables:    %.*s\n", line,
                int(lb.size()), lb.data(), int(la.size()), la.data());
            return;
        }
        if (ea == std::string_view::npos) return;
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
        ++line;
    }
}

int usage()
{
    std::fputs("usage: api_doc --out FILE [--check DOC]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *out = nullptr;
    const char *check = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc)
            check = argv[++i];
        else
            return usage();
    }
    if (out == nullptr) return usage();

    const api_doc::Daemon daemons[] = {api_doc::mgmtd_daemon(), api_doc::taskd_daemon()};
    const api_doc::Document doc = api_doc::render(daemons);
    if (!doc.errors.empty()) {
        for (const std::string &e : doc.errors) std::fprintf(stderr, "api_doc: %s\n", e.c_str());
        std::fprintf(stderr,
                     "api_doc: %zu disagreement(s) between the method tables and their "
                     "documentation; nothing written\n",
                     doc.errors.size());
        return 1;
    }
    if (!write_file(out, doc.markdown)) {
        std::fprintf(stderr, "api_doc: cannot write %s\n", out);
        return 1;
    }
    if (check == nullptr) return 0;

    std::string committed;
    if (!read_file(check, committed)) {
        std::fprintf(stderr, "api_doc: cannot read %s\n", check);
        return 1;
    }
    if (committed == doc.markdown) return 0;
    std::fprintf(stderr,
                 "api_doc: %s is stale: it differs from what the method tables give (%s).\n"
                 "  Refresh it with `make api-doc` (or `cmake --build BUILD --target api-doc`) "
                 "and commit it.\n",
                 check, out);
    first_difference(doc.markdown, committed);
    return 1;
}
