// The replay's export table filled from a loaded vetaid.dll by
// GetProcAddress, as the compiler finds the exports. Missing exports stay
// null (replay_api_complete tells whether the analysis is all there).
#pragma once

#include <windows.h>

#include "cli/calls/replay.h"

namespace vetaid::replay {

// Cannot fail.
ReplayApi replay_dll_api(HMODULE dll) noexcept;

}  // namespace vetaid::replay
