// What vetaid-cobol does differently on Windows (through vetaid.dll, under
// Wine) and natively on Linux (the analysis linked in): one implementation
// file for each, chosen by the build.
#pragma once

#include <string>

#include "cli/replay/replay.h"

namespace vetaid::cobol {

// Sets up the standard streams (binary line ends on Windows). Cannot fail.
void platform_init();

// Fills `api` with the analysis's exports. Returns false with `error` set
// when the library cannot be loaded or lacks an export.
bool platform_api(replay::ReplayApi& api, std::string& error);

// Whether standard error is a terminal (the progress line). Cannot fail.
bool platform_stderr_is_tty();

}  // namespace vetaid::cobol
