// The platform operation table. Each group of operations fills its slots here as it lands;
// until then a slot stays NULL (slot 24 always does).
#include "core/pltfm_ops.h"

namespace {

const pltfm_ops_t ops_table = {};

} // namespace

extern "C" const pltfm_ops_t *mgmtd_pltfm_ops(void)
{
    return &ops_table;
}
