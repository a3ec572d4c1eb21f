// vetaid-cobol natively on Linux: the analysis is linked into the program
// and reached through the same export table as vetaid.dll's.
#include <unistd.h>

#include "cli/cobol/platform.h"
#include "cli/replay/native_api.h"

namespace vetaid::cobol {

void platform_init() {}

bool platform_api(replay::ReplayApi& api, std::string& error) {
  api = replay::replay_native_api();
  if (!replay::replay_api_complete(api)) {
    error = "the program lacks an export of the PERFORM-range analysis";
    return false;
  }
  return true;
}

bool platform_stderr_is_tty() { return isatty(STDERR_FILENO); }

}  // namespace vetaid::cobol
