// Results of the PERFORM-range analysis (analyse_performs) and the record
// layouts through which the compiler reads them.
//
// The analysis numbers one range per entry point, processes every PERFORM
// range reachable from them (following GO TOs and falls-through), records
// each range's procedures in `RangeTable`, flags overlapping ranges and, in
// mode 0, merges them into groups. The results live until
// perform_analysis_fini.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vetaid.h"
#include "perform/iset.h"
#include "perform/proctable.h"

namespace vetaid {

// One perform number's range (vetaid.h); the compiler reads these records
// in place and through copies.
using ::PerformRange;
static_assert(sizeof(PerformRange) == 16);
static_assert(offsetof(PerformRange, procList) == 0);
static_assert(offsetof(PerformRange, labels) == 4);
static_assert(offsetof(PerformRange, rangeNo) == 8);
static_assert(offsetof(PerformRange, memberCount) == 10);
static_assert(offsetof(PerformRange, start_idx) == 12);
static_assert(offsetof(PerformRange, end_idx) == 14);

// The compiler's entry-point record (vetaid.h): ENTRY_RECORD_SIZE bytes, of
// which the library reads startProc and writes performNo and isolated.
using ::ENTRY_RECORD_SIZE;
using ::ENTRY_START_PROC;
using ::ENTRY_PERFORM_NO;
using ::ENTRY_ISOLATED;

// Field access to record i of an entry-point table; memcpy because the
// compiler's records carry no alignment promise. Cannot fail.
inline uint16_t entry_start_proc(const void* table, uint32_t i) noexcept {
  uint16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(table) + i * ENTRY_RECORD_SIZE + ENTRY_START_PROC, 2);
  return v;
}
inline uint16_t entry_perform_no(const void* table, uint32_t i) noexcept {
  uint16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(table) + i * ENTRY_RECORD_SIZE + ENTRY_PERFORM_NO, 2);
  return v;
}
inline void entry_set_perform_no(void* table, uint32_t i, uint16_t v) noexcept {
  std::memcpy(static_cast<unsigned char*>(table) + i * ENTRY_RECORD_SIZE + ENTRY_PERFORM_NO, &v, 2);
}
inline void entry_set_isolated(void* table, uint32_t i, uint8_t v) noexcept {
  static_cast<unsigned char*>(table)[i * ENTRY_RECORD_SIZE + ENTRY_ISOLATED] = v;
}

// Process-wide results (defined in perform/analysis.cpp), valid from the end
// of analyse_performs until perform_analysis_fini:
extern uint32_t RangeCount;        // perform count when the analysis ran;
                                   // every perform number is below it
extern PerformRange* RangeTable;   // RangeCount + 1 records; the last one,
                                   // index RangeCount, is the graph's root
extern IndexSet* PerformSet;       // the ranges that remain (capacity
                                   // RangeCount): mode 0, ranges in no group
                                   // then group leaders; modes 1 and 2, every
                                   // processed perform in processing order
extern uint32_t* labelArray;       // the group leaders' label slices, or null
extern int32_t analysisMode;       // the mode analyse_performs ran in

}  // namespace vetaid
