// The PERFORM-range analysis (analyse_performs).
//
// Every work list is an IndexSet taken from the end of its dense order, and
// every walk goes from the last member to the first. Those orders decide the
// perform numbers of the entry points, which range is processed first (and
// so which one is flagged as overlapping), which range leads a group, the
// order of a group's labels and its exit numbers: the steps below keep them
// exactly, including where the result looks odd (an end procedure no range
// reached keeps its lastProc as exit number; a later group may reset an
// earlier group's exit number to 0). The compiler relies on these numbers.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "perform/exports.h"

namespace vetaid {

uint32_t RangeCount = 0;
PerformRange* RangeTable = nullptr;
IndexSet* PerformSet = nullptr;
uint32_t* labelArray = nullptr;
int32_t analysisMode = 0;

namespace {

constexpr const char* WHERE = "analyse_performs";

IndexSet* new_set(uint32_t capacity) noexcept {
  IndexSet* set = iset_new(uint16_t(capacity));
  if (!set) perform_out_of_memory(WHERE);
  return set;
}

// The sets the analysis works with; all released before it returns except
// PerformSet, which becomes a result.
struct Work {
  int32_t mode;
  unsigned char* overlaps = nullptr;  // one byte per perform number
  IndexSet* pending = nullptr;
  IndexSet* rangeBody = nullptr;
  IndexSet* procQueue = nullptr;
  IndexSet* covered = nullptr;
  IndexSet* targets = nullptr;
  IndexSet* overlapping = nullptr;
  IndexSet* absorbed = nullptr;
  IndexSet* leaders = nullptr;
  IndexSet* flaggedBody = nullptr;
  IndexSet* memberBody = nullptr;

  ~Work() {
    std::free(overlaps);
    for (IndexSet* s : {pending, rangeBody, procQueue, covered, targets, overlapping, absorbed, leaders,
                        flaggedBody, memberBody})
      iset_free(s);
  }
};

// Checks that the call can be served without reading or writing outside the
// tables: the collection is finished and not yet analysed, the records name
// procedures of the table, the table is large enough for the entry points'
// ranges to end inside it, and the perform count (sized by the extra of
// fini_goto_prfm_list) has room for every perform number the entry points
// add and fits the 16-bit sets. Nothing is changed.
bool can_analyse(const void* table, uint32_t count) noexcept {
  if (performPhase != PerformPhase::Collected || !table || count == 0 || count > procCount) return false;
  if (performCount > 0xFFFFu) return false;
  uint16_t end = uint16_t(procCount - count);
  IndexSet* starts = iset_new(procCount);
  if (!starts) perform_out_of_memory(WHERE);
  uint32_t added = 0;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    uint16_t s = entry_start_proc(table, i);
    if (s >= procCount) {
      ok = false;
    } else if (!iset_contains(starts, s)) {
      iset_insert(starts, s);
      if (map_find(thunk_map, map_make_key(s, end)) == 0xFFFFFFFFu) ++added;
    }
  }
  iset_free(starts);
  return ok && map_count(thunk_map) + added <= performCount;
}

// Step 3: processes every range reachable from `pending`, returning 1 when a
// processed range shares a procedure with one processed before it.
uint32_t main_pass(Work& w) noexcept {
  uint32_t result = 0;
  ProcEntry* pt = ProcTable;
  while (!iset_is_empty(w.pending)) {
    uint16_t m = iset_pop(w.pending);
    iset_insert(PerformSet, m);
    uint32_t key = map_key(thunk_map, m);
    uint16_t start = map_key_start(key);
    uint16_t end = map_key_end(key);
    pt[start].flags |= PF_PFMBEG;
    uint16_t last = pt[end].lastProc;
    if (w.mode != 0) pt[end].flags |= PF_PFMEND;

    iset_clear(w.rangeBody);
    iset_clear(w.procQueue);
    uint16_t v = start;
    for (;;) {
      ProcEntry& e = pt[v];
      e.flags |= PF_REACHED;
      iset_load(w.targets, e.gotoList);
      for (uint32_t i = 0, n = iset_size(w.targets); i < n; ++i) pt[w.targets->items[i]].flags |= PF_GOTO_TARGET;
      iset_insert(w.rangeBody, v);
      iset_subtract(w.targets, w.rangeBody);
      iset_union(w.procQueue, w.targets);
      if (v == last && w.mode != 2) {
        pt[end].flags |= PF_PFMEND;  // the range returns here
      } else {
        e.flags |= PF_TRICKLE_OUT;
        uint32_t next = uint32_t(v) + 1;
        if (next < procCount && (pt[next].flags & PF_TRICKLE_REACH)) {
          pt[next].flags |= PF_TRICKLE_IN;
          if (!iset_contains(w.rangeBody, uint16_t(next))) iset_insert(w.procQueue, uint16_t(next));
        }
      }
      // A procedure's performs are taken only by the first range reaching it.
      if (!iset_contains(w.covered, v)) {
        iset_add_list(w.pending, e.performList);
        iset_subtract(w.pending, PerformSet);
      }
      if (iset_is_empty(w.procQueue)) break;
      v = iset_pop(w.procQueue);
    }

    int o = iset_intersects(w.covered, w.rangeBody);
    w.overlaps[m] = uint8_t(o);
    result |= uint32_t(o);
    RangeTable[m].procList = iset_freeze(w.rangeBody);
    if (!RangeTable[m].procList) perform_out_of_memory(WHERE);
    iset_union(w.covered, w.rangeBody);
  }
  return result;
}

// Step 4: the GO TO lists are consumed; their field becomes labelNo.
void procedure_results(Work& w) noexcept {
  for (uint32_t p = 0; p < procCount; ++p) {
    ilist_free(ProcTable[p].gotoList);
    ProcTable[p].labelNo = 0;
  }
  for (uint32_t i = iset_size(w.covered); i-- > 0;) {
    ProcEntry& e = ProcTable[w.covered->items[i]];
    e.labelNo = (e.flags & (PF_PFMBEG | PF_GOTO_TARGET)) ? w.covered->items[i] : 0;
    e.exitNo = NO_PROC;
  }
  iset_free(w.covered);
  iset_free(w.targets);
  w.covered = w.targets = nullptr;
}

// Step 5: a range that shares a procedure with a range processed after it
// was not flagged by the main pass; one pass against the union of the
// flagged ranges finds it.
void complete_overlaps(Work& w, void* table, uint32_t count, uint32_t result) noexcept {
  if (result) {
    w.overlapping = new_set(RangeCount);
    w.flaggedBody = new_set(procCount);
    w.memberBody = new_set(procCount);
    const IndexSet* ps = PerformSet;
    for (uint32_t i = iset_size(ps); i-- > 0;) {
      uint16_t x = ps->items[i];
      if (w.overlaps[x] != 1) continue;
      iset_add_list(w.flaggedBody, RangeTable[x].procList);
      iset_insert(w.overlapping, x);
    }
    for (uint32_t i = iset_size(ps); i-- > 0;) {
      uint16_t x = ps->items[i];
      if (w.overlaps[x] != 0) continue;
      iset_load(w.memberBody, RangeTable[x].procList);
      if (iset_intersects(w.flaggedBody, w.memberBody)) {
        w.overlaps[x] = 1;
        iset_insert(w.overlapping, x);
      }
    }
  }
  for (uint32_t i = count; i-- > 0;) entry_set_isolated(table, i, w.overlaps[entry_perform_no(table, i)] == 0 ? 1 : 0);
  std::free(w.overlaps);
  w.overlaps = nullptr;
}

// Step 6, one group: leader o absorbs every overlapping range that shares a
// procedure with the group, rescanning while the group grows.
void build_group(Work& w, uint16_t o, uint32_t& nextSlot) noexcept {
  ProcEntry* pt = ProcTable;
  uint32_t ko = map_key(thunk_map, o);
  iset_remove(PerformSet, o);
  iset_insert(w.leaders, o);
  PerformRange& lead = RangeTable[o];
  lead.labelSlice = labelArray + nextSlot;
  iset_load(w.rangeBody, lead.procList);
  ilist_free(lead.procList);
  lead.procList = nullptr;
  labelArray[nextSlot++] = pt[map_key_start(ko)].labelNo;
  lead.memberCount = 1;
  lead.rangeNo = o;
  lead.start_idx = 0;
  lead.end_idx = 0;
  pt[map_key_end(ko)].exitNo = 0;
  uint16_t b = 1;

  bool joined;
  do {
    joined = false;
    iset_clear(w.absorbed);
    for (uint32_t i = iset_size(w.overlapping); i-- > 0;) {
      uint16_t y = w.overlapping->items[i];
      PerformRange& member = RangeTable[y];
      iset_load(w.memberBody, member.procList);
      if (!iset_intersects(w.rangeBody, w.memberBody)) continue;
      uint32_t ky = map_key(thunk_map, y);
      labelArray[nextSlot++] = pt[map_key_start(ky)].labelNo;
      member.rangeNo = lead.rangeNo;
      member.start_idx = lead.memberCount++;
      ProcEntry& ey = pt[map_key_end(ky)];
      if (ey.exitNo == NO_PROC) ey.exitNo = b++;
      member.end_idx = ey.exitNo;
      member.memberCount = 1;
      iset_union(w.rangeBody, w.memberBody);
      ilist_free(member.procList);
      member.procList = nullptr;
      iset_insert(w.absorbed, y);
      iset_remove(PerformSet, y);
      joined = true;
    }
    iset_subtract(w.overlapping, w.absorbed);
  } while (joined);

  lead.procList = iset_freeze(w.rangeBody);
  if (!lead.procList) perform_out_of_memory(WHERE);
  ilist_sort(lead.procList);
}

// Step 6: groups, then the ranges in no group.
void build_groups(Work& w, uint32_t result) noexcept {
  w.leaders = new_set(RangeCount);
  if (result) {
    w.absorbed = new_set(RangeCount);
    labelArray = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (size_t(iset_size(w.overlapping)) + 1)));
    if (!labelArray) perform_out_of_memory(WHERE);
    uint32_t nextSlot = 0;
    while (!iset_is_empty(w.overlapping)) build_group(w, iset_pop(w.overlapping), nextSlot);
  }
  for (uint32_t i = iset_size(PerformSet); i-- > 0;) {
    uint16_t x = PerformSet->items[i];
    PerformRange& r = RangeTable[x];
    r.rangeNo = x;
    r.labels = ProcTable[map_key_start(map_key(thunk_map, x))].labelNo;
    ilist_sort(r.procList);
  }
  iset_union(PerformSet, w.leaders);
}

// Step 7: modes 1 and 2 number every procedure that ends a range.
void number_perform_ends(uint16_t* exitCount) noexcept {
  uint16_t k = 0;
  for (uint32_t p = 0; p < procCount; ++p) {
    if (ProcTable[p].flags & PF_PFMEND) ProcTable[p].exitNo = k++;
  }
  if (exitCount) *exitCount = k;
}

}  // namespace

}  // namespace vetaid

using namespace vetaid;

extern "C" uint32_t analyse_performs(void* table, uint32_t count, int32_t mode, uint16_t* exitCount) noexcept {
  if (!can_analyse(table, count)) return 0;

  // Step 1: set-up.
  Work w;
  w.mode = mode;
  analysisMode = mode;
  RangeCount = performCount;
  RangeTable = static_cast<PerformRange*>(std::calloc(size_t(RangeCount) + 1, sizeof(PerformRange)));
  w.overlaps = static_cast<unsigned char*>(std::calloc(RangeCount ? RangeCount : 1, 1));
  if (!RangeTable || !w.overlaps) perform_out_of_memory(WHERE);
  PerformSet = new_set(RangeCount);
  w.pending = new_set(RangeCount);
  w.rangeBody = new_set(procCount);
  w.procQueue = new_set(procCount);
  w.covered = new_set(procCount);
  w.targets = new_set(procCount);

  // Step 2: one range per entry point, ending at procedure procCount - count.
  uint32_t end = (uint32_t(procCount) - count) & 0xFFFFu;
  for (uint32_t i = count; i-- > 0;) {
    uint32_t n = map_number(thunk_map, map_make_key(entry_start_proc(table, i), end));
    entry_set_perform_no(table, i, uint16_t(n));
    iset_insert(w.pending, uint16_t(n));
  }

  uint32_t result = main_pass(w);
  procedure_results(w);
  if (mode == 0) {
    complete_overlaps(w, table, count, result);
    build_groups(w, result);
  } else {
    for (uint32_t i = count; i-- > 0;) entry_set_isolated(table, i, 0);
    number_perform_ends(exitCount);
  }
  performPhase = PerformPhase::Analysed;
  return result;
}
