// The process-wide state of the analysis: one record for the program in
// hand, from init_pridx to perform_analysis_fini, which releases what it
// holds and resets it in one assignment. The names the core and its tests
// use for its fields (ProcTable, thunk_map, RangeTable, ...) are references
// into it.
#pragma once

#include <cstdint>

#include "perform/analysis.h"
#include "perform/proctable.h"

namespace vetaid {

struct PerformState {
  // Collection (perform/collect.cpp).
  ProcEntry* procTable = nullptr;     // procCount records, or null
  uint16_t procCount = 0;             // number of procedures
  uint16_t curSect = NO_PROC;         // open section, or NO_PROC
  uint16_t curPara = NO_PROC;         // open paragraph, or NO_PROC
  uint16_t curProc = NO_PROC;         // procedure being gathered, or NO_PROC
  IndexSet* pendingGotos = nullptr;   // GO TO targets of curProc
  IndexSet* pendingPerforms = nullptr;  // perform numbers of curProc
  uint32_t performCount = 0;          // capacity of pendingPerforms; after
                                      // fini_goto_prfm_list the perform count
  PerformMap* thunkMap = nullptr;     // the numbering of PERFORM ranges
  PerformPhase phase = PerformPhase::Idle;  // where the program in hand stands

  // Results (perform/analysis.cpp), valid from the end of analyse_performs.
  uint32_t rangeCount = 0;            // perform count when the analysis ran
  PerformRange* rangeTable = nullptr;  // rangeCount + 1 records; the last is
                                       // the graph's root
  IndexSet* performSet = nullptr;     // the ranges that remain
  uint32_t* labelArray = nullptr;     // the group leaders' label slices
  int32_t analysisMode = 0;           // the mode analyse_performs ran in
};

extern PerformState perform_state;

inline ProcEntry*& ProcTable = perform_state.procTable;
inline uint16_t& procCount = perform_state.procCount;
inline uint16_t& curSect = perform_state.curSect;
inline uint16_t& curPara = perform_state.curPara;
inline uint16_t& curProc = perform_state.curProc;
inline IndexSet*& pendingGotos = perform_state.pendingGotos;
inline IndexSet*& pendingPerforms = perform_state.pendingPerforms;
inline uint32_t& performCount = perform_state.performCount;
inline PerformMap*& thunk_map = perform_state.thunkMap;
inline PerformPhase& performPhase = perform_state.phase;
inline uint32_t& RangeCount = perform_state.rangeCount;
inline PerformRange*& RangeTable = perform_state.rangeTable;
inline IndexSet*& PerformSet = perform_state.performSet;
inline uint32_t*& labelArray = perform_state.labelArray;
inline int32_t& analysisMode = perform_state.analysisMode;

}  // namespace vetaid
