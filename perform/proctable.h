// The procedure table and the collection state of the PERFORM-range
// analysis.
//
// While the compiler reads a procedure division it reports, one export call
// at a time, where sections, paragraphs and labels start and end, the GO TO
// targets and PERFORM ranges of each procedure, its exits from the program
// and the extra GO TO targets of ALTER statements. The structure is kept in
// `ProcTable`, one `ProcEntry` per procedure number; each distinct PERFORM
// range is numbered by `thunk_map`. All of it is process-wide: one program
// is collected at a time, from the compiler's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "perform/iset.h"
#include "perform/perform_map.h"

namespace vetaid {

// The number that stands for "no procedure" throughout the analysis.
constexpr uint16_t NO_PROC = 0xFFFF;

// Flag bits of ProcEntry::flags. No other bit is ever set.
constexpr uint16_t PF_EXITPROG = 0x0001;       // contains an exit from the program
constexpr uint16_t PF_PFMEND = 0x0002;         // ends a PERFORM range
constexpr uint16_t PF_PFMBEG = 0x0004;         // begins a PERFORM range
constexpr uint16_t PF_TRICKLE_OUT = 0x0008;    // control falls through its end
constexpr uint16_t PF_TRICKLE_IN = 0x0010;     // control falls in from the one before
constexpr uint16_t PF_REACHED = 0x0020;        // lies in some PERFORM range
constexpr uint16_t PF_GOTO_TARGET = 0x0080;    // a reached GO TO can reach it
constexpr uint16_t PF_TRICKLE_REACH = 0x0100;  // control may fall in from the one before

// One procedure (section, paragraph or label). The compiler reads these
// records in place and through copies, so the layout is fixed:
//
//   OFFSET  WIDTH  MEANING
//   0       4      collection: gotoList, address of the IndexList of GO TO
//                  targets (0 until the procedure is closed);
//                  after the analysis: labelNo, unsigned 32-bit
//   4       4      performList: address of the IndexList of perform numbers
//                  performed from here (0 until the procedure is closed)
//   8       2      collection: lastProc, the last procedure of a paragraph or
//                  section, else NO_PROC; after the analysis: exitNo
//   10      2      flags: PF_* bits
struct ProcEntry {
  union {
    IndexList* gotoList;  // during collection
    uint32_t labelNo;     // after the analysis
  };
  IndexList* performList;
  union {
    uint16_t lastProc;  // during collection
    uint16_t exitNo;    // after the analysis
  };
  uint16_t flags;
};
static_assert(sizeof(ProcEntry) == 12);
static_assert(offsetof(ProcEntry, gotoList) == 0);
static_assert(offsetof(ProcEntry, labelNo) == 0);
static_assert(offsetof(ProcEntry, performList) == 4);
static_assert(offsetof(ProcEntry, lastProc) == 8);
static_assert(offsetof(ProcEntry, exitNo) == 8);
static_assert(offsetof(ProcEntry, flags) == 10);

// Where the one program in hand stands. The exports test it so that calls
// out of the compiler's order are ignored or refused instead of reaching
// freed or missing state.
enum class PerformPhase : uint8_t {
  Idle,        // nothing held (at load, after perform_analysis_fini)
  Table,       // init_pridx made ProcTable
  Collecting,  // init_goto_prfm_list made the pending sets and the map
  Collected,   // fini_goto_prfm_list froze the last procedure
  Analysed,    // analyse_performs made the results
};

// The process-wide state (ProcTable, thunk_map, ...) is in perform/state.h.

// Ends the process because memory for `what` could not be had: writes
// "Memory allocation error in <what>" perror-style (with the system's error
// text) to standard error and exits with status 1.
[[noreturn]] void perform_out_of_memory(const char* what) noexcept;

}  // namespace vetaid
