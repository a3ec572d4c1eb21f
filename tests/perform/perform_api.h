// The analysis exports as the tests reach them: in the Windows build through
// GetProcAddress on vetaid.dll, in the native build the linked functions.
// The table is the replay tool's, so the tests can also replay scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/calls/replay.h"
#include "perform/analysis.h"

namespace vetaid::test {

// The exports; the graph's entries are null when the library lacks them.
const replay::ReplayApi& perform_api();

// Parses and replays `script` through perform_api(); the test fails (and
// "" is returned) when the script is refused.
std::string replay_document(const std::string& script);

// A program collected through the exports from a script without
// analyse_performs; `records` holds its entry-point records.
struct Collected {
  std::vector<unsigned char> records;
  int64_t performCount = -1;
  uint32_t count() const { return uint32_t(records.size() / ENTRY_RECORD_SIZE); }
};
Collected collect(const std::string& script);

// The result tables, read in place as the compiler reads them.
struct Tables {
  IndexSet* performSet;
  PerformRange* rangeTable;
  ProcEntry* procTable;
};
Tables tables();

// The items of a list (empty for null).
std::vector<uint16_t> items(const IndexList* list);

}  // namespace vetaid::test
