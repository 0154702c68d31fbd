// Waiting for the mesh daemon, and the process lookup it uses.
#include "core/file.h"
#include "core/log.h"
#include "mesh/mesh.h"

#include <libkit.h>

#include <string>

namespace taskd::mesh
{

int find_pid_by_name(std::string_view name) noexcept
{
    // A string_view need not end in NUL, so it is copied into a string before the C call.
    const std::string wanted(name);
    return ufc_find_pid_by_name(wanted.c_str());
}

MeshWait::MeshWait(int bound, int interval_ms, Probe probe, Done done) noexcept
    : bound_(bound), interval_ms_(interval_ms), probe_(probe), done_(done)
{
    // on_timeout gets only the uloop_timeout pointer and turns it back into the MeshWait.
    timeout_.cb = on_timeout;
}

MeshWait::~MeshWait()
{
    // Cancelling keeps uloop from calling into a destroyed wait.
    uloop_timeout_cancel(&timeout_);
}

void MeshWait::arm() noexcept
{
    // Setting an armed timeout again restarts it, so two arms lead to one poll; waited_ is
    // untouched.
    uloop_timeout_set(&timeout_, interval_ms_);
}

void MeshWait::poll() noexcept
{
    // With a bound of 90 and a daemon that never comes, 90 probes fail, and the 91st poll presses
    // without probing.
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
    // Valid only while timeout_ sits at the very start of a standard-layout MeshWait.
    reinterpret_cast<MeshWait *>(timeout)->poll();
}

} // namespace taskd::mesh
