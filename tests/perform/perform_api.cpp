/*
 * Binds the analysis exports to one table, built on first use, and drives them with parsed
 * scripts, either replayed to text or only collected for a test to analyse itself.
 */
#include "tests/perform/perform_api.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "cli/calls/dll_api.h"
#include "tests/support/vetaid_dll.h"
#else
#include "cli/calls/native_api.h"
#endif

namespace vetaid::test {

namespace {

replay::ReplayApi make_api() {
#ifdef _WIN32
  return replay::replay_dll_api(vetaid_dll());
#else
  return replay::replay_native_api();
#endif
}

}  // namespace

const replay::ReplayApi& perform_api() {
  static const replay::ReplayApi api = [] {
    replay::ReplayApi a = make_api();
    if (!replay::replay_api_complete(a)) {
      ADD_FAILURE() << "the library lacks an export of the analysis";
      // ADD_FAILURE only records the failure and returns, so without the abort the tests would go
      // on with an incomplete table.
      std::abort();
    }
    return a;
  }();
  return api;
}

std::string replay_document(const std::string& script) {
  replay::Script parsed;
  std::string error;
  if (!replay::script_parse(script, parsed, error)) {
    ADD_FAILURE() << "script refused: " << error;
    return "";
  }
  return replay::replay_run(perform_api(), parsed);
}

Collected collect(const std::string& script) {
  replay::Script parsed;
  std::string error;
  Collected c;
  if (!replay::script_parse(script, parsed, error)) {
    ADD_FAILURE() << "script refused: " << error;
    // Still the defaults: no records, so count() is 0, and performCount is -1.
    return c;
  }
  std::vector<uint32_t> mapped;
  replay::replay_collect(perform_api(), parsed, c.records, mapped, c.performCount);
  return c;
}

// Fetch these again after perform_analysis_fini, which leaves all three pointers null.
Tables tables() {
  Tables t{};
  perform_api().point_pfmset(&t.performSet, &t.rangeTable, &t.procTable);
  return t;
}

// The copy stays valid after the list is freed.
std::vector<uint16_t> items(const IndexList* list) {
  if (!list) return {};
  return std::vector<uint16_t>(list->items, list->items + list->count);
}

}  // namespace vetaid::test
