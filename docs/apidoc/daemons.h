// The daemons the API document describes, each from its own sources (mgmtd_api.cpp,
// taskd_api.cpp: they are compiled with the daemon's include folders and API_DOC).
#pragma once

#include "apidoc/render.h"

namespace api_doc
{

Daemon mgmtd_daemon();
Daemon taskd_daemon();

} // namespace api_doc
