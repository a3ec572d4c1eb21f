/*
 * Asks a loaded module for each export of VETAID_PERFORM_EXPORTS by its plain name and casts the
 * address to the type of the receiving field.
 */
#include "cli/calls/dll_api.h"

namespace vetaid::replay {

namespace {

template <typename F>
void look_up(HMODULE dll, F& slot, const char* name) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

ReplayApi replay_dll_api(HMODULE dll) noexcept {
  ReplayApi api;
#define REPLAY_LOOK_UP(family, ret, name, params) look_up(dll, api.name, #name);
  VETAID_PERFORM_EXPORTS(REPLAY_LOOK_UP)
#undef REPLAY_LOOK_UP
  return api;
}

}  // namespace vetaid::replay
