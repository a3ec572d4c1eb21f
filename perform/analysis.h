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

#include "perform/iset.h"
#include "perform/proctable.h"

namespace vetaid {

// One perform number's range. The compiler reads these records in place and
// through copies, so the layout is fixed:
//
//   OFFSET  WIDTH  MEANING
//   0       4      procList: address of the IndexList of its procedures, or 0
//   4       4      labels: a label number, or (mode-0 group leader) the
//                  address of its slice of labelArray
//   8       2      rangeNo: the range (group leader) the perform belongs to
//   10      2      memberCount: number of performs in a group
//   12      2      start_idx: slot of the perform's start label in its group
//   14      2      end_idx: number of the perform's end within its group
struct PerformRange {
  IndexList* procList;
  union {
    uint32_t labels;             // a label number
    const uint32_t* labelSlice;  // a group leader's slice of labelArray
  };
  uint16_t rangeNo;
  uint16_t memberCount;
  uint16_t start_idx;
  uint16_t end_idx;
};
static_assert(sizeof(PerformRange) == 16);
static_assert(offsetof(PerformRange, procList) == 0);
static_assert(offsetof(PerformRange, labels) == 4);
static_assert(offsetof(PerformRange, rangeNo) == 8);
static_assert(offsetof(PerformRange, memberCount) == 10);
static_assert(offsetof(PerformRange, start_idx) == 12);
static_assert(offsetof(PerformRange, end_idx) == 14);

// The compiler's entry-point record: 212 bytes, back to back in an array.
// The library touches only these bytes (native byte order):
//
//   OFFSET  WIDTH  MEANING
//   202     2      startProc (read): procedure where the entry point starts
//   204     2      performNo (written): perform number of its range
//   209     1      isolated (written): mode 0, 1 when the range shares no
//                  procedure with another range; else 0
constexpr size_t ENTRY_RECORD_SIZE = 212;
constexpr size_t ENTRY_START_PROC = 202;
constexpr size_t ENTRY_PERFORM_NO = 204;
constexpr size_t ENTRY_ISOLATED = 209;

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


}  // namespace vetaid

// The process-wide state these records live in.
#include "perform/state.h"
