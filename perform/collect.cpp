// Collection of the procedure division's structure into ProcTable, and the
// collection exports.
//
// Every export here tests where the program stands (performPhase) and that
// the procedure numbers it indexes with are below procCount: a call out of
// the compiler's order is ignored rather than written through NO_PROC, a
// stale number or a released table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vetaid.h"
#include "perform/analysis.h"

namespace vetaid {

ProcEntry* ProcTable = nullptr;
uint16_t procCount = 0;
uint16_t curSect = NO_PROC;
uint16_t curPara = NO_PROC;
uint16_t curProc = NO_PROC;
IndexSet* pendingGotos = nullptr;
IndexSet* pendingPerforms = nullptr;
uint32_t performCount = 0;
PerformMap* thunk_map = nullptr;
PerformPhase performPhase = PerformPhase::Idle;

void perform_out_of_memory(const char* what) noexcept {
  char text[96];
  std::snprintf(text, sizeof text, "Memory allocation error in %s", what);
  if (errno == 0) errno = ENOMEM;
  std::perror(text);
  std::exit(1);
}

namespace {

constexpr uint32_t PERFORM_STEP = 512;

bool collecting() noexcept { return performPhase == PerformPhase::Collecting; }

bool valid_proc(uint16_t p) noexcept { return p < procCount; }

IndexList* freeze_or_die(const IndexSet* set, const char* what) noexcept {
  IndexList* list = iset_freeze(set);
  if (!list) perform_out_of_memory(what);
  return list;
}

// Stores the gathered lists in curProc's entry, replacing (and releasing)
// any lists stored there before. Ends the process when memory is short.
void close_current(const char* what) noexcept {
  if (curProc == NO_PROC || !valid_proc(curProc)) {
    curProc = NO_PROC;
    return;
  }
  ProcEntry& e = ProcTable[curProc];
  IndexList* gotos = freeze_or_die(pendingGotos, what);
  IndexList* performs = freeze_or_die(pendingPerforms, what);
  ilist_free(e.gotoList);
  ilist_free(e.performList);
  e.gotoList = gotos;
  e.performList = performs;
  curProc = NO_PROC;
}

// The start shared by sections, paragraphs and labels.
void common_start(uint16_t p, uint32_t reach, const char* what) noexcept {
  close_current(what);
  iset_clear(pendingGotos);
  iset_clear(pendingPerforms);
  if (reach != 0) ProcTable[p].flags |= PF_TRICKLE_REACH;
  curProc = p;
}

void release_pending() noexcept {
  iset_free(pendingGotos);
  iset_free(pendingPerforms);
  pendingGotos = nullptr;
  pendingPerforms = nullptr;
}

}  // namespace

}  // namespace vetaid

using namespace vetaid;

extern "C" {

void init_pridx(uint32_t count) noexcept {
  // A count of 0 (in the low 16 bits) would leave no last entry to mark;
  // one procedure is the smallest table.
  uint16_t n = uint16_t(count) ? uint16_t(count) : 1;
  auto* table = static_cast<ProcEntry*>(std::calloc(n, sizeof(ProcEntry)));
  if (!table) perform_out_of_memory("init_pridx");
  for (uint32_t p = 0; p < n; ++p) table[p].lastProc = NO_PROC;
  table[n - 1].lastProc = uint16_t(n - 1);
  ProcTable = table;
  procCount = n;
  performPhase = PerformPhase::Table;
}

void init_goto_prfm_list() noexcept {
  // Only a fresh table: after an analysis its first words are label numbers.
  if (performPhase != PerformPhase::Table || !ProcTable) return;
  // Sets and a map left by a program that was never finished belong to no
  // one any more.
  release_pending();
  map_free(thunk_map);
  pendingGotos = iset_new(procCount);
  pendingPerforms = iset_new(uint16_t(PERFORM_STEP));
  thunk_map = map_new(PERFORM_STEP);
  if (!pendingGotos || !pendingPerforms || !thunk_map) perform_out_of_memory("init_goto_prfm_list");
  performCount = PERFORM_STEP;
  performPhase = PerformPhase::Collecting;
}

void start_sect(uint32_t proc, uint32_t reach) noexcept {
  uint16_t p = uint16_t(proc);
  if (!collecting() || !valid_proc(p)) return;
  curSect = p;
  common_start(p, reach, "start_sect");
}

void start_para(uint32_t proc, uint32_t reach) noexcept {
  uint16_t p = uint16_t(proc);
  if (!collecting() || !valid_proc(p)) return;
  common_start(p, reach, "start_para");
  curPara = p;
}

void add_label(uint32_t proc, uint32_t reach) noexcept {
  uint16_t p = uint16_t(proc);
  if (!collecting() || !valid_proc(p)) return;
  common_start(p, reach, "add_label");
}

uint32_t end_para() noexcept {
  if (collecting() && valid_proc(curPara)) ProcTable[curPara].lastProc = curProc;
  curPara = NO_PROC;
  return 0xFFFF;
}

uint32_t end_sect() noexcept {
  if (collecting() && valid_proc(curSect)) ProcTable[curSect].lastProc = curProc;
  curSect = NO_PROC;
  return 0xFFFF;
}

uint32_t end_seg() noexcept {
  if (collecting()) close_current("end_seg");
  curProc = curPara = curSect = NO_PROC;
  return 0xFFFF;
}

void add_goto(uint32_t target) noexcept {
  uint16_t t = uint16_t(target);
  if (collecting() && valid_proc(t)) iset_insert(pendingGotos, t);
}

void add_perform(uint32_t start, uint32_t end) noexcept {
  // The analysis indexes ProcTable with both halves of a performed pair.
  if (!collecting() || !valid_proc(uint16_t(start)) || !valid_proc(uint16_t(end))) return;
  uint32_t n = map_number(thunk_map, map_make_key(start, end));
  while (n >= performCount) {
    performCount += PERFORM_STEP;
    if (iset_grow(pendingPerforms, uint16_t(performCount)) != 0) perform_out_of_memory("add_perform");
  }
  iset_insert(pendingPerforms, uint16_t(n));
}

void flag_exitprog() noexcept {
  if (collecting() && valid_proc(curProc)) ProcTable[curProc].flags |= PF_EXITPROG;
}

uint32_t alter_start_proc(uint32_t proc) noexcept {
  uint16_t p = uint16_t(proc);
  if (collecting() && valid_proc(p)) {
    iset_clear(pendingGotos);
    curProc = p;
  }
  return 0;
}

uint32_t alter_end_proc() noexcept {
  if (collecting() && valid_proc(curProc)) {
    ProcEntry& e = ProcTable[curProc];
    iset_add_list(pendingGotos, e.gotoList);
    IndexList* gotos = freeze_or_die(pendingGotos, "alter_end_proc");
    ilist_free(e.gotoList);
    e.gotoList = gotos;
  }
  curProc = NO_PROC;
  return 0xFFFF;
}

uint32_t fini_goto_prfm_list(uint32_t extra) noexcept {
  if (!collecting()) return 0;
  close_current("fini_goto_prfm_list");
  release_pending();
  curPara = curSect = NO_PROC;
  performCount = extra + map_count(thunk_map);
  performPhase = PerformPhase::Collected;
  return performCount;
}

uint32_t prfm_map(uint32_t start, uint32_t end) noexcept {
  if (!thunk_map) return 0xFFFFFFFFu;
  return map_number(thunk_map, map_make_key(start, end));
}

}  // extern "C"
