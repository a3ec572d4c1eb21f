// The export table that vetaid-cobol's tests drive programs through: the
// exports of vetaid.dll found by name in the Windows build, the analysis
// linked in natively.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "cli/calls/dll_api.h"
#else
#include "cli/calls/native_api.h"
#endif

namespace vetaid::cobol {

// Cannot fail; a missing DLL gives a table that replay_api_complete refuses.
inline vetaid::replay::ReplayApi test_analysis_api() {
#ifdef _WIN32
  return vetaid::replay::replay_dll_api(LoadLibraryA("vetaid.dll"));
#else
  return vetaid::replay::replay_native_api();
#endif
}

}  // namespace vetaid::cobol
