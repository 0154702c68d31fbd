// Waiting for the mesh daemon, and the process lookup it uses.
#include "core/file.h"
#include "core/log.h"
#include "mesh/mesh.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <type_traits>

namespace taskd::mesh
{
namespace
{

struct DirClose {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};

// The process name of /proc/<pid>/status (the second word of its first line).
bool process_name(const char *pid, char (&name)[128]) noexcept
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", pid);
    FilePtr f(std::fopen(path, "r"));
    char line[128];
    return f && std::fgets(line, sizeof line, f.get()) != nullptr &&
           std::sscanf(line, "%*s %127s", name) == 1;
}

} // namespace

int find_pid_by_name(std::string_view name) noexcept
{
    if (name == "init") return 1;
    std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
    if (!proc) {
        TASKD_ERR("Cannot open /proc");
        return 0;
    }
    while (const dirent *entry = ::readdir(proc.get())) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        char found[128];
        if (process_name(entry->d_name, found) && name == found) return std::atoi(entry->d_name);
    }
    return 0;
}

MeshWait::MeshWait(int bound, int interval_ms, Probe probe, Done done) noexcept
    : bound_(bound), interval_ms_(interval_ms), probe_(probe), done_(done)
{
    timeout_.cb = on_timeout;
}

MeshWait::~MeshWait()
{
    uloop_timeout_cancel(&timeout_);
}

void MeshWait::arm() noexcept
{
    uloop_timeout_set(&timeout_, interval_ms_);
}

void MeshWait::poll() noexcept
{
    if (waited_ < bound_ && !probe_()) {
        waited_++;
        TASKD_DEBUG("wait time %d ...", waited_);
        uloop_timeout_set(&timeout_, interval_ms_);
        return;
    }
    done_();
}

void MeshWait::on_timeout(uloop_timeout *timeout)
{
    static_assert(std::is_standard_layout_v<MeshWait>);
    reinterpret_cast<MeshWait *>(timeout)->poll();
}

} // namespace taskd::mesh
