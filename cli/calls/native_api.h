// The replay's export table filled with the analysis linked into the program
// (native builds: tests, benchmarks and fuzz targets run the same replay
// under the sanitizers), the perform graph's exports included.
#pragma once

#include "cli/calls/replay.h"

namespace vetaid::replay {

// Cannot fail.
ReplayApi replay_native_api() noexcept;

}  // namespace vetaid::replay
