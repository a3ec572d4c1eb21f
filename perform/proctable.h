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

#include "vetaid.h"
#include "perform/iset.h"
#include "perform/perform_map.h"

namespace vetaid {

// NO_PROC, the PF_* flag bits of ProcEntry::flags and the ProcEntry record
// itself are the library's public ones (vetaid.h): the compiler reads the
// records in place and through copies.
using ::NO_PROC;
using ::PF_EXITPROG;
using ::PF_PFMEND;
using ::PF_PFMBEG;
using ::PF_TRICKLE_OUT;
using ::PF_TRICKLE_IN;
using ::PF_REACHED;
using ::PF_GOTO_TARGET;
using ::PF_TRICKLE_REACH;
using ::ProcEntry;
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

// Process-wide collection state (defined in perform/collect.cpp).
extern ProcEntry* ProcTable;        // procCount records, or null
extern uint16_t procCount;          // number of procedures
extern uint16_t curSect;            // open section, or NO_PROC
extern uint16_t curPara;            // open paragraph, or NO_PROC
extern uint16_t curProc;            // procedure being gathered, or NO_PROC
extern IndexSet* pendingGotos;      // GO TO targets of curProc
extern IndexSet* pendingPerforms;   // perform numbers of curProc
extern uint32_t performCount;       // capacity of pendingPerforms; after
                                    // fini_goto_prfm_list the perform count
extern PerformMap* thunk_map;       // the numbering of PERFORM ranges
extern PerformPhase performPhase;   // where the program in hand stands

// Ends the process because memory for `what` could not be had: writes
// "Memory allocation error in <what>" perror-style (with the system's error
// text) to standard error and exits with status 1.
[[noreturn]] void perform_out_of_memory(const char* what) noexcept;

}  // namespace vetaid
