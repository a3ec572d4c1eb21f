/*
 * Fills the table with addresses bound at link time, so no slot stays null.
 */
#include "cli/calls/native_api.h"

#include "vetaid.h"

namespace vetaid::replay {

ReplayApi replay_native_api() noexcept {
  ReplayApi api;
#define REPLAY_LINK(family, ret, name, params) api.name = &::name;
  VETAID_PERFORM_EXPORTS(REPLAY_LINK)
#undef REPLAY_LINK
  return api;
}

}  // namespace vetaid::replay
