// vetaid-cobol on Windows: the analysis comes from vetaid.dll, found by
// LoadLibrary and bound by GetProcAddress as the compiler binds it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "cli/cobol/platform.h"
#include "cli/replay/dll_api.h"

namespace vetaid::cobol {

void platform_init() {
  // Line ends as written: under Wine the output goes to Unix pipes and
  // terminals, where text mode's CR LF would be noise.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool platform_api(replay::ReplayApi& api, std::string& error) {
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    error = "cannot load vetaid.dll (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The library stays loaded, since api holds addresses inside it.
  api = replay::replay_dll_api(dll);
  if (!replay::replay_api_complete(api)) {
    error = "vetaid.dll lacks an export of the PERFORM-range analysis";
    return false;
  }
  return true;
}

bool platform_stderr_is_tty() { return _isatty(_fileno(stderr)); }

}  // namespace vetaid::cobol
