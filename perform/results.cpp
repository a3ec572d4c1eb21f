// The result queries and perform_analysis_fini.
//
// The queries are constant-time reads of the result tables. Numbers that do
// not name a record (or queries made while no analysis is held) read as an
// empty record rather than outside the tables.
#include <cstdlib>
#include <cstring>

#include "vetaid.h"
#include "perform/analysis.h"

namespace vetaid {

namespace {

bool analysed() noexcept { return performPhase == PerformPhase::Analysed && RangeTable && PerformSet; }

const PerformRange* range_record(uint32_t r) noexcept {
  return analysed() && r <= RangeCount ? &RangeTable[r] : nullptr;
}

// A mode-0 group leader: the only record whose `labels` holds an address.
bool is_group_leader(const PerformRange* rec, uint32_t r) noexcept {
  return analysisMode == 0 && labelArray && rec->memberCount >= 1 && rec->rangeNo == r && rec->labelSlice;
}

}  // namespace

}  // namespace vetaid

using namespace vetaid;

extern "C" {

uint32_t perform_set_is_empty() noexcept { return !PerformSet || iset_is_empty(PerformSet) ? 1 : 0; }

uint32_t perform_set_choose_one_deleting() noexcept {
  if (!PerformSet || iset_is_empty(PerformSet)) return NO_PROC;
  return iset_pop(PerformSet);
}

void point_pfmset(IndexSet** performSet, PerformRange** rangeTable, ProcEntry** procTable) noexcept {
  if (performSet) *performSet = PerformSet;
  if (rangeTable) *rangeTable = RangeTable;
  if (procTable) *procTable = ProcTable;
}

void get_perform_info(uint32_t range, void* area) noexcept {
  if (!area) return;
  const PerformRange* rec = range_record(range);
  if (rec) std::memcpy(area, rec, sizeof(PerformRange));
  else std::memset(area, 0, sizeof(PerformRange));
}

void get_proct_info(uint32_t proc, void* area) noexcept {
  if (!area) return;
  if (ProcTable && proc < procCount) std::memcpy(area, &ProcTable[proc], sizeof(ProcEntry));
  else std::memset(area, 0, sizeof(ProcEntry));
}

uint32_t get_perform_count(uint32_t range) noexcept {
  const PerformRange* rec = range_record(range);
  return rec ? ilist_count(rec->procList) : 0;
}

uint32_t get_perform_range(uint32_t range, uint32_t position) noexcept {
  const PerformRange* rec = range_record(range);
  if (!rec || position >= ilist_count(rec->procList)) return NO_PROC;
  return rec->procList->items[position];
}

uint32_t get_perform_label(uint32_t range, uint32_t position) noexcept {
  const PerformRange* rec = range_record(range);
  if (!rec || !is_group_leader(rec, range) || position >= rec->memberCount) return 0;
  return rec->labelSlice[position];
}

void perform_analysis_fini() noexcept {
  bool analysedTable = performPhase == PerformPhase::Analysed;
  if (ProcTable) {
    for (uint32_t p = 0; p < procCount; ++p) {
      ilist_free(ProcTable[p].performList);
      // Without an analysis the GO TO lists were never consumed.
      if (!analysedTable) ilist_free(ProcTable[p].gotoList);
    }
  }
  map_free(thunk_map);
  std::free(ProcTable);
  if (RangeTable) {
    for (uint32_t r = 0; r <= RangeCount; ++r) ilist_free(RangeTable[r].procList);
  }
  std::free(labelArray);
  std::free(RangeTable);
  iset_free(PerformSet);
  iset_free(pendingGotos);
  iset_free(pendingPerforms);

  // Nothing of this program may be seen by the next one.
  thunk_map = nullptr;
  ProcTable = nullptr;
  RangeTable = nullptr;
  labelArray = nullptr;
  PerformSet = nullptr;
  pendingGotos = pendingPerforms = nullptr;
  procCount = 0;
  performCount = 0;
  RangeCount = 0;
  analysisMode = 0;
  curSect = curPara = curProc = NO_PROC;
  performPhase = PerformPhase::Idle;
}

}  // extern "C"
