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
#include <algorithm>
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

  ~Work() {
    std::free(overlaps);
    for (IndexSet* s : {pending, rangeBody, procQueue, covered, targets, overlapping, absorbed, leaders,
                        flaggedBody})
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

// iset_intersects(set, the set loaded from `list`), without loading it: the
// answer does not depend on which side is scanned. Cannot fail.
bool list_meets(const IndexSet* set, const IndexList* list) noexcept {
  for (uint32_t i = 0, n = ilist_count(list); i < n; ++i)
    if (iset_contains(set, list->items[i])) return true;
  return false;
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
      iset_insert(w.rangeBody, v);
      if (ilist_count(e.gotoList) != 0) {  // most procedures have no GO TO
        iset_load(w.targets, e.gotoList);
        for (uint32_t i = 0, n = iset_size(w.targets); i < n; ++i) pt[w.targets->items[i]].flags |= PF_GOTO_TARGET;
        iset_subtract(w.targets, w.rangeBody);
        iset_union(w.procQueue, w.targets);
      }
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
      // A procedure's performs are taken only by the first range reaching
      // it. pending never holds a processed range, so the subtraction of
      // PerformSet can be confined to what the list appends: the literal
      // subtraction would cost the size of pending or PerformSet per visit.
      if (ilist_count(e.performList) != 0 && !iset_contains(w.covered, v))
        iset_add_list_minus(w.pending, e.performList, PerformSet);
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
      if (list_meets(w.flaggedBody, RangeTable[x].procList)) {
        w.overlaps[x] = 1;
        iset_insert(w.overlapping, x);
      }
    }
  }
  for (uint32_t i = count; i-- > 0;) entry_set_isolated(table, i, w.overlaps[entry_perform_no(table, i)] == 0 ? 1 : 0);
  std::free(w.overlaps);
  w.overlaps = nullptr;
}

template <typename T>
T* new_array(size_t n) noexcept {
  auto* a = static_cast<T*>(std::malloc(sizeof(T) * (n ? n : 1)));
  if (!a) perform_out_of_memory(WHERE);
  return a;
}

// Which overlapping ranges hold each procedure (built once, before the
// groups), so that a group finds the ranges that meet it without probing
// every overlapping range in every scan.
struct GroupIndex {
  uint32_t* start = nullptr;    // procCount + 1 offsets into `ranges`
  uint16_t* ranges = nullptr;   // perform numbers, grouped by procedure
  uint8_t* state = nullptr;     // per perform number, below
  uint16_t* heap = nullptr;     // candidates of the running scan
  uint16_t* later = nullptr;    // candidates of the next scan
  uint32_t heapSize = 0, laterSize = 0;
  ~GroupIndex() {
    std::free(start);
    std::free(ranges);
    std::free(state);
    std::free(heap);
    std::free(later);
  }
};
enum : uint8_t { FREE = 0, IN_SCAN = 1, NEXT_SCAN = 2, TAKEN = 3 };

void build_index(Work& w, GroupIndex& gi) noexcept {
  gi.start = new_array<uint32_t>(size_t(procCount) + 1);
  std::memset(gi.start, 0, sizeof(uint32_t) * (size_t(procCount) + 1));
  const IndexSet* ov = w.overlapping;
  for (uint32_t i = 0; i < ov->size; ++i) {
    const IndexList* l = RangeTable[ov->items[i]].procList;
    for (uint32_t k = 0; k < ilist_count(l); ++k) ++gi.start[l->items[k] + 1];
  }
  for (uint32_t p = 0; p < procCount; ++p) gi.start[p + 1] += gi.start[p];
  gi.ranges = new_array<uint16_t>(gi.start[procCount]);
  uint32_t* fill = new_array<uint32_t>(procCount);
  std::memcpy(fill, gi.start, sizeof(uint32_t) * procCount);
  for (uint32_t i = 0; i < ov->size; ++i) {
    uint16_t x = ov->items[i];
    const IndexList* l = RangeTable[x].procList;
    for (uint32_t k = 0; k < ilist_count(l); ++k) gi.ranges[fill[l->items[k]]++] = x;
  }
  std::free(fill);
  gi.state = new_array<uint8_t>(RangeCount);
  std::memset(gi.state, FREE, RangeCount ? RangeCount : 1);
  gi.heap = new_array<uint16_t>(ov->size);
  gi.later = new_array<uint16_t>(ov->size);
}

// Step 6, one group: leader o absorbs every overlapping range that shares a
// procedure with the group, scanning `overlapping` from last to first and
// scanning again while the group grows.
//
// A scan is replayed, not run: y joins in a scan when, as the scan reaches
// y's position, the group's procedures (grown by the ranges that joined at
// higher positions) meet y's. So the candidates are taken highest position
// first from a heap; a procedure that a joiner adds makes the ranges holding
// it candidates of this scan when they stand lower (the scan has yet to
// reach them) and of the next scan otherwise. Joiners, their order, and so
// labels, slots and exit numbers are those of the literal scans; the cost
// is that of the procedures and ranges involved, not of every overlapping
// range once per scan.
void build_group(Work& w, GroupIndex& gi, uint16_t o, uint32_t& nextSlot) noexcept {
  ProcEntry* pt = ProcTable;
  IndexSet* ov = w.overlapping;
  uint32_t ko = map_key(thunk_map, o);
  gi.state[o] = TAKEN;
  iset_remove(PerformSet, o);
  iset_insert(w.leaders, o);
  PerformRange& lead = RangeTable[o];
  lead.labelSlice = labelArray + nextSlot;
  iset_clear(w.rangeBody);
  uint16_t scanPos = 0xFFFF;  // position of the joiner being added; none before the first scan
  auto higher = [ov](uint16_t a, uint16_t b) { return ov->pos[a] < ov->pos[b]; };
  auto add_procs = [&](const IndexList* list) {
    for (uint32_t i = ilist_count(list); i-- > 0;) {
      uint16_t v = list->items[i];
      if (iset_contains(w.rangeBody, v)) continue;
      iset_insert(w.rangeBody, v);
      for (uint32_t k = gi.start[v]; k < gi.start[v + 1]; ++k) {
        uint16_t x = gi.ranges[k];
        if (gi.state[x] != FREE) continue;
        if (scanPos != 0xFFFF && ov->pos[x] < scanPos) {
          gi.state[x] = IN_SCAN;
          gi.heap[gi.heapSize++] = x;
          std::push_heap(gi.heap, gi.heap + gi.heapSize, higher);
        } else {
          gi.state[x] = NEXT_SCAN;
          gi.later[gi.laterSize++] = x;
        }
      }
    }
  };
  add_procs(lead.procList);
  ilist_free(lead.procList);
  lead.procList = nullptr;
  labelArray[nextSlot++] = pt[map_key_start(ko)].labelNo;
  lead.memberCount = 1;
  lead.rangeNo = o;
  lead.start_idx = 0;
  lead.end_idx = 0;
  pt[map_key_end(ko)].exitNo = 0;
  uint16_t b = 1;

  while (gi.laterSize != 0) {
    // A new scan: every range that meets the group now is a candidate.
    for (uint32_t i = 0; i < gi.laterSize; ++i) gi.state[gi.later[i]] = IN_SCAN;
    std::memcpy(gi.heap, gi.later, sizeof(uint16_t) * gi.laterSize);
    gi.heapSize = gi.laterSize;
    gi.laterSize = 0;
    std::make_heap(gi.heap, gi.heap + gi.heapSize, higher);
    iset_clear(w.absorbed);
    while (gi.heapSize != 0) {
      std::pop_heap(gi.heap, gi.heap + gi.heapSize, higher);
      uint16_t y = gi.heap[--gi.heapSize];
      gi.state[y] = TAKEN;
      scanPos = ov->pos[y];
      PerformRange& member = RangeTable[y];
      uint32_t ky = map_key(thunk_map, y);
      labelArray[nextSlot++] = pt[map_key_start(ky)].labelNo;
      member.rangeNo = lead.rangeNo;
      member.start_idx = lead.memberCount++;
      ProcEntry& ey = pt[map_key_end(ky)];
      if (ey.exitNo == NO_PROC) ey.exitNo = b++;
      member.end_idx = ey.exitNo;
      member.memberCount = 1;
      add_procs(member.procList);  // the union with the member's body, last to first
      ilist_free(member.procList);
      member.procList = nullptr;
      iset_insert(w.absorbed, y);
      iset_remove(PerformSet, y);
    }
    iset_subtract(ov, w.absorbed);
    scanPos = 0xFFFF;
  }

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
    GroupIndex gi;
    build_index(w, gi);
    uint32_t nextSlot = 0;
    while (!iset_is_empty(w.overlapping)) build_group(w, gi, iset_pop(w.overlapping), nextSlot);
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
