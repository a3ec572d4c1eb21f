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
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vetaid.h"
#include "perform/alloc.h"
#include "perform/analysis.h"

namespace vetaid {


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
  IndexSet* rangeBody = nullptr;  // the groups' procedures
  IndexSet* overlapping = nullptr;
  IndexSet* absorbed = nullptr;
  IndexSet* leaders = nullptr;

  ~Work() {
    mem_free(overlaps);
    for (IndexSet* s : {rangeBody, overlapping, absorbed, leaders})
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

// What the main pass reads and writes at a visit of a procedure, in one
// 16-byte record: the visits come in perform order, all over the table, so
// one line per visit (the next procedure's record, read for the
// fall-through, mostly on the same line) is what keeps them cheap. Its GO
// TO targets and then its perform numbers are copied, in procedure order,
// into one array (`flow`), so that no visit reads a list block of its own.
//
// rangeBody and procQueue are a stack each plus these marks: a procedure is
// in the body of range g when bodyGen == g and on its work list when
// queueGen == g (g counts the processed ranges from 1, so no clearing is
// needed between ranges). `covered` is PF_REACHED: a procedure is visited
// once per range, so the bit, read before the visit sets it, says whether an
// earlier range holds it.
struct Node {
  uint16_t bodyGen;
  uint16_t queueGen;
  uint16_t flags;     // the working copy of the entry's flags
  uint16_t lastProc;  // the entry's lastProc
  uint32_t first;     // its GO TO targets, then its perform numbers, in flow
  uint16_t gotoCount;
  uint16_t performCount;
};
static_assert(sizeof(Node) == 16);

// Perform numbers: not yet met, waiting in pending, processed (in
// PerformSet). pending and PerformSet never share a member.
enum : uint8_t { UNSEEN = 0, PENDING = 1, PROCESSED = 2 };

// While the main pass runs, a perform number's working state is its
// RangeWork record, eight bytes in an array apart from the result records,
// so that a number costs one short line when it joins pending, when it is
// taken from there and when its list is frozen, and the RangeTable records
// the compiler reads are written only with their lists; its state is in a
// byte array small enough to stay in cache, since every list a first visit
// reads is checked against it. finish_ranges gives the records their result
// values afterwards, in one pass in table order.
struct RangeWork {
  uint32_t key;          // map_key of the number
  uint16_t pendPos;      // its position in pending, while pending
  uint16_t processedAt;  // its position in PerformSet plus 1, once processed
};
static_assert(sizeof(RangeWork) == 8);

// The main pass's working arrays, one block, and the copied lists.
struct Pass {
  Node* node = nullptr;       // procCount + 1; the last one stands for "no next procedure"
  RangeWork* range = nullptr;  // RangeCount + 1, per perform number
  uint16_t* flow = nullptr;   // every procedure's GO TO targets and perform numbers
  uint16_t* pending = nullptr;  // the dense order of `pending`; positions in the records
  uint32_t pendingSize = 0;
  uint16_t* body = nullptr;   // the range's procedures in visit order
  uint16_t* queue = nullptr;  // procQueue, taken from the end
  uint16_t* found = nullptr;  // scratch: processed numbers a list appended
  uint16_t* tpos = nullptr;   // pos array of `targets`, for the rare exact subtraction
  uint16_t* titems = nullptr;
  uint8_t* state = nullptr;   // UNSEEN, PENDING or PROCESSED, per perform number
  uint32_t* marks = nullptr;  // one bit per procedure, all clear between uses
  IndexList** spare = nullptr;  // consumed GO TO lists, refilled as range lists
  uint32_t spareCount = 0;
  void release_spares() noexcept {
    while (spareCount != 0) ilist_free(spare[--spareCount]);
  }
  ~Pass() { release_spares(); }
};

// A block for a list of `count` items: a consumed GO TO list when the last
// one has room (iset_freeze made it, see ILIST_MIN_ROOM), else a new one.
// Ends the process when memory is short.
IndexList* list_block(Pass& p, uint32_t count) noexcept {
  if (p.spareCount != 0 && ilist_room(p.spare[p.spareCount - 1]->count) >= count) return p.spare[--p.spareCount];
  auto* list = static_cast<IndexList*>(mem_alloc(sizeof(uint16_t) * (size_t(count) + 1)));
  if (!list) perform_out_of_memory(WHERE);
  return list;
}

// Copies `n` items; mostly one to three, where a call to memcpy costs more
// than the copy. Cannot fail.
inline void copy_items(uint16_t* to, const uint16_t* from, uint32_t n) noexcept {
  if (n > 8) {
    std::memcpy(to, from, sizeof(uint16_t) * n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

// The main pass's large work blocks, kept from one analysis to the next for
// the life of the process (analysis_release_work gives them back): a
// program then works in memory the one before it touched instead of fresh
// mappings that fault on every page. A block only ever grows; when it
// cannot, the process ends. They are not released at exit: an exit while
// the analysis runs (exhausted memory) would leave the GO TO lists that the
// pass block holds with no owner.
struct KeptBlock {
  void* data = nullptr;
  size_t bytes = 0;
};
struct KeptBlocks {
  KeptBlock pass, flow;
  void release() noexcept {
    for (KeptBlock* k : {&pass, &flow}) {
      mem_free(k->data);
      *k = KeptBlock{};
    }
  }
};
KeptBlocks kept;

// `k` with room for `bytes`; its contents are undefined. A block grows to
// the next power of two, so that programs a little larger than the largest
// so far in one dimension (more GO TOs and performs per procedure, say) do
// not each make it anew. Ends the process when memory is short.
void* kept_block(KeptBlock& k, size_t bytes) noexcept {
  if (k.bytes < bytes) {
    mem_free(k.data);
    k = KeptBlock{};
    size_t room = 4096;
    while (room < bytes) room *= 2;
    void* data = mem_alloc(room);
    if (!data) perform_out_of_memory(WHERE);
    k.data = data;
    k.bytes = room;
  }
  return k.data;
}

// Copies what the main pass reads out of the table and consumes the GO TO
// lists (their field becomes labelNo later). Ends the process when memory
// is short.
void make_pass(Pass& p) noexcept {
  size_t n = size_t(procCount) + 1, r = size_t(RangeCount) + 1;
  size_t words = (n + 31) / 32;
  size_t bytes = n * sizeof(IndexList*) + n * sizeof(Node) + r * sizeof(RangeWork) + words * sizeof(uint32_t) +
                 4 * n * sizeof(uint16_t) + 2 * r * sizeof(uint16_t) + r;
  auto* b = static_cast<unsigned char*>(kept_block(kept.pass, bytes));
  p.spare = reinterpret_cast<IndexList**>(b);
  b += n * sizeof(IndexList*);
  p.node = reinterpret_cast<Node*>(b);
  b += n * sizeof(Node);
  p.range = reinterpret_cast<RangeWork*>(b);
  b += r * sizeof(RangeWork);
  p.marks = reinterpret_cast<uint32_t*>(b);
  b += words * sizeof(uint32_t);
  std::memset(p.marks, 0, words * sizeof(uint32_t));
  p.pending = reinterpret_cast<uint16_t*>(b);
  b += r * sizeof(uint16_t);
  for (uint16_t** a : {&p.body, &p.queue, &p.tpos, &p.titems}) {
    *a = reinterpret_cast<uint16_t*>(b);
    b += n * sizeof(uint16_t);
  }
  p.found = reinterpret_cast<uint16_t*>(b);
  b += r * sizeof(uint16_t);
  p.state = b;
  std::memset(p.state, UNSEEN, r);

  uint32_t total = 0;
  for (uint32_t i = 0; i < procCount; ++i) {
    const ProcEntry& e = ProcTable[i];
    uint16_t g = ilist_count(e.gotoList), f = ilist_count(e.performList);
    p.node[i] = Node{0, 0, e.flags, e.lastProc, total, g, f};
    total += uint32_t(g) + f;
  }
  p.node[procCount] = Node{0, 0, 0, NO_PROC, total, 0, 0};
  p.flow = static_cast<uint16_t*>(kept_block(kept.flow, sizeof(uint16_t) * (size_t(total) + 1)));
  for (uint32_t i = 0; i < procCount; ++i) {
    ProcEntry& e = ProcTable[i];
    const Node& nd = p.node[i];
    if (nd.gotoCount) {
      copy_items(p.flow + nd.first, e.gotoList->items, nd.gotoCount);
      p.spare[p.spareCount++] = e.gotoList;
    }
    if (nd.performCount) copy_items(p.flow + nd.first + nd.gotoCount, e.performList->items, nd.performCount);
    if (!nd.gotoCount) ilist_free(e.gotoList);
    e.gotoList = nullptr;
  }
}

// Small lists, mostly of one to three items: insertion sort below a few
// dozen. Cannot fail.
template <typename Less>
void sort_small(uint16_t* a, uint32_t n, Less less) noexcept {
  if (n > 24) {
    std::sort(a, a + n, less);
    return;
  }
  for (uint32_t i = 1; i < n; ++i) {
    uint16_t v = a[i];
    uint32_t j = i;
    for (; j > 0 && less(v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

// Sorts a range's procedures (distinct numbers below procCount) in
// increasing order: a long list whose numbers lie close together, such as a
// range that falls through much of the program, is sorted by setting one bit
// per number and reading the bits back in order, which costs its length
// plus its span / 32 instead of a comparison sort. Leaves the bits clear.
// Cannot fail.
void sort_body(const Pass& p, uint16_t* a, uint32_t n) noexcept {
  if (n <= 24) {
    sort_small(a, n, [](uint16_t x, uint16_t y) { return x < y; });
    return;
  }
  uint32_t low = 0xFFFF, high = 0;
  for (uint32_t i = 0; i < n; ++i) {
    low = a[i] < low ? a[i] : low;
    high = a[i] > high ? a[i] : high;
  }
  if ((high - low) / 32 > 8 * n) {
    std::sort(a, a + n);
    return;
  }
  uint32_t* marks = p.marks;
  for (uint32_t i = 0; i < n; ++i) marks[a[i] >> 5] |= 1u << (a[i] & 31);
  uint32_t k = 0;
  for (uint32_t w = low >> 5; w <= high >> 5; ++w) {
    uint32_t bits = marks[w];
    marks[w] = 0;
    while (bits != 0) {
      a[k++] = uint16_t(w << 5 | uint32_t(std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
}

// iset_add_list(pending, list) then iset_subtract(pending, PerformSet), in
// time proportional to the list: only the members the list appends can be
// processed ranges, so both scans of the subtraction are replayed on that
// tail alone (the second scan removes in the order of PerformSet, which is
// the processing order). Cannot fail.
void take_performs(Pass& p, const uint16_t* list, uint32_t count) noexcept {
  RangeWork* rw = p.range;
  uint16_t* items = p.pending;
  uint32_t tail = p.pendingSize, size = tail;
  uint32_t processed = 0;
  uint8_t* state = p.state;
  for (uint32_t i = count; i-- > 0;) {
    uint16_t x = list[i];
    uint8_t s = state[x];
    if (s == PENDING) continue;
    if (s == PROCESSED) ++processed;
    else state[x] = PENDING;
    rw[x].pendPos = uint16_t(size);
    items[size++] = x;
  }
  p.pendingSize = size;
  if (processed == 0) return;
  if (PerformSet->size > size) {
    for (uint32_t q = size; q-- > tail;) {
      if (state[items[q]] != PROCESSED) continue;
      uint16_t last = items[--size];
      items[q] = last;
      rw[last].pendPos = uint16_t(q);
    }
    p.pendingSize = size;
    return;
  }
  uint32_t n = 0;
  for (uint32_t q = tail; q < size; ++q)
    if (state[items[q]] == PROCESSED) p.found[n++] = items[q];
  sort_small(p.found, n, [rw](uint16_t a, uint16_t b) { return rw[a].processedAt > rw[b].processedAt; });
  for (uint32_t i = 0; i < n; ++i) {  // iset_remove
    uint16_t at = rw[p.found[i]].pendPos;
    uint16_t last = items[--size];
    items[at] = last;
    rw[last].pendPos = at;
  }
  p.pendingSize = size;
}

// The GO TO targets of a visited procedure join the work list as
// iset_load(targets), iset_subtract(targets, rangeBody) and
// iset_union(procQueue, targets) would have them. Returns the new length
// of the work list. Cannot fail.
uint32_t take_gotos(Pass& p, const uint16_t* list, uint32_t k, uint16_t gen, uint32_t bodySize, uint32_t qn) noexcept {
  Node* node = p.node;
  bool inBody = false;
  for (uint32_t i = 0; i < k; ++i) {
    Node& t = node[list[i]];
    t.flags |= PF_GOTO_TARGET;
    inBody |= t.bodyGen == gen;
  }
  if (!inBody) {  // the subtraction removes nothing and keeps the list's order
    for (uint32_t i = k; i-- > 0;) {
      uint16_t t = list[i];
      if (node[t].queueGen == gen) continue;
      node[t].queueGen = gen;
      p.queue[qn++] = t;
    }
    return qn;
  }
  IndexSet targets{p.tpos, p.titems, p.titems, uint16_t(k), uint16_t(procCount)};
  for (uint32_t i = 0; i < k; ++i) {  // iset_load
    targets.items[i] = list[i];
    targets.pos[list[i]] = uint16_t(i);
  }
  if (bodySize > k) {
    // rangeBody is the larger set: the targets' positions from last to first.
    for (uint32_t q = targets.size; q-- > 0;) {
      if (node[targets.items[q]].bodyGen != gen) continue;
      uint16_t last = targets.items[--targets.size];
      targets.items[q] = last;
      targets.pos[last] = uint16_t(q);
    }
  } else {
    for (uint32_t q = bodySize; q-- > 0;) iset_remove(&targets, p.body[q]);
  }
  for (uint32_t q = targets.size; q-- > 0;) {
    uint16_t t = targets.items[q];
    if (node[t].queueGen == gen) continue;
    node[t].queueGen = gen;
    p.queue[qn++] = t;
  }
  return qn;
}

// The main pass: processes every range reachable from `pending`, returning
// 1 when a processed range shares a procedure with one processed before it.
// In mode 0 each list is frozen sorted and its record given the values of a
// range in no group (the groups overwrite their members' later): grouping
// reads the lists only for their members.
uint32_t main_pass(Work& w, Pass& p) noexcept {
  uint32_t result = 0;
  Node* node = p.node;
  IndexSet* ps = PerformSet;  // its positions are filled in afterwards
  PerformRange* rt = RangeTable;
  const uint32_t noStop = 0x10000;  // no procedure number: mode 2 stops only where falling through stops
  while (p.pendingSize != 0) {
    uint16_t m = p.pending[--p.pendingSize];
    ps->items[ps->size++] = m;
    uint16_t gen = ps->size;  // 1 for the first range
    p.state[m] = PROCESSED;
    p.range[m].processedAt = gen;
    uint32_t key = p.range[m].key;
    uint16_t start = map_key_start(key);
    uint16_t end = map_key_end(key);
    node[start].flags |= PF_PFMBEG;
    uint32_t stop = w.mode == 2 ? noStop : node[end].lastProc;
    if (w.mode != 0) node[end].flags |= PF_PFMEND;

    uint32_t bn = 0, qn = 0;
    uint32_t o = 0;
    uint32_t v = start;
    for (;;) {
      Node& e = node[v];
      uint16_t f = e.flags;
      o |= f & PF_REACHED;
      e.flags = f | PF_REACHED;
      e.bodyGen = gen;
      p.body[bn++] = uint16_t(v);
      const uint16_t* flow = p.flow + e.first;
      if (e.gotoCount != 0) qn = take_gotos(p, flow, e.gotoCount, gen, bn, qn);
      if (v == stop) {
        node[end].flags |= PF_PFMEND;  // the range returns here
      } else {
        e.flags |= PF_TRICKLE_OUT;
        Node& next = node[v + 1];  // the sentinel past the table has no PF_TRICKLE_REACH
        if (next.flags & PF_TRICKLE_REACH) {
          next.flags |= PF_TRICKLE_IN;
          if (next.bodyGen != gen && next.queueGen != gen) {
            next.queueGen = gen;
            p.queue[qn++] = uint16_t(v + 1);
          }
        }
      }
      // A procedure's performs are taken only by the first range reaching it.
      if (!(f & PF_REACHED) && e.performCount != 0) take_performs(p, flow + e.gotoCount, e.performCount);
      if (qn == 0) break;
      v = p.queue[--qn];
    }

    o = o ? 1 : 0;
    w.overlaps[m] = uint8_t(o);
    result |= o;
    IndexList* list = list_block(p, bn);
    list->count = uint16_t(bn);
    copy_items(list->items, p.body, bn);
    rt[m].procList = list;
    if (w.mode == 0) sort_body(p, list->items, bn);
  }
  for (uint32_t i = 0; i < ps->size; ++i) ps->pos[ps->items[i]] = uint16_t(i);
  return result;
}

// The result values of the records the main pass worked in: mode 0 gives a
// processed range the values of a range in no group (the groups overwrite
// their members' later), with the labelNo of its start, which has
// PF_PFMBEG; modes 1 and 2 keep only the list.
void finish_ranges(Work& w, const Pass& p) noexcept {
  PerformRange* rt = RangeTable;
  for (uint32_t m = 0; m < RangeCount; ++m) {
    PerformRange& r = rt[m];
    uint32_t start = map_key_start(p.range[m].key);
    bool mine = w.mode == 0 && r.procList;
    r.labels = mine ? start : 0;
    r.rangeNo = mine ? uint16_t(m) : 0;
    r.memberCount = r.start_idx = r.end_idx = 0;
  }
}

// The procedures' results: the flags go back to the table; the field of the consumed
// GO TO lists becomes labelNo; modes 1 and 2 number every procedure that
// ends a range.
void procedure_results(Work& w, const Pass& p, uint16_t* exitCount) noexcept {
  uint16_t k = 0;
  for (uint32_t i = 0; i < procCount; ++i) {
    ProcEntry& e = ProcTable[i];
    uint16_t f = p.node[i].flags;
    e.flags = f;
    e.labelNo = (f & PF_REACHED) && (f & (PF_PFMBEG | PF_GOTO_TARGET)) ? i : 0;
    if (f & PF_REACHED) e.exitNo = NO_PROC;
    if (w.mode != 0 && (f & PF_PFMEND)) e.exitNo = k++;
  }
  if (w.mode != 0 && exitCount) *exitCount = k;
}

// The overlaps the main pass cannot see: a range that shares a procedure
// with a range processed after it was not flagged by the main pass; one
// pass against the union of the flagged ranges finds it.
void complete_overlaps(Work& w, void* table, uint32_t count, uint32_t result) noexcept {
  if (result) {
    // The tests need only the flagged ranges' procedures as a set, so they
    // run in table order (records and lists in the order they lie in
    // memory); `overlapping` is then filled in PerformSet's order, last to
    // first, the flagged ranges first. 2 marks a range flagged here.
    w.overlapping = new_set(RangeCount);
    auto* flagged = static_cast<uint8_t*>(mem_calloc(size_t(procCount) + 1, 1));
    if (!flagged) perform_out_of_memory(WHERE);
    const PerformRange* rt = RangeTable;
    for (uint32_t x = 0; x < RangeCount; ++x) {
      if (w.overlaps[x] != 1) continue;
      const IndexList* l = rt[x].procList;
      for (uint32_t k = 0, n = ilist_count(l); k < n; ++k) flagged[l->items[k]] = 1;
    }
    for (uint32_t x = 0; x < RangeCount; ++x) {
      const IndexList* l = rt[x].procList;
      if (w.overlaps[x] != 0 || !l) continue;
      for (uint32_t k = 0, n = l->count; k < n; ++k) {
        if (flagged[l->items[k]]) {
          w.overlaps[x] = 2;
          break;
        }
      }
    }
    mem_free(flagged);
    const IndexSet* ps = PerformSet;
    for (uint32_t i = iset_size(ps); i-- > 0;)
      if (w.overlaps[ps->items[i]] == 1) iset_insert(w.overlapping, ps->items[i]);
    for (uint32_t i = iset_size(ps); i-- > 0;) {
      uint16_t x = ps->items[i];
      if (w.overlaps[x] != 2) continue;
      w.overlaps[x] = 1;
      iset_insert(w.overlapping, x);
    }
  }
  for (uint32_t i = count; i-- > 0;) entry_set_isolated(table, i, w.overlaps[entry_perform_no(table, i)] == 0 ? 1 : 0);
  mem_free(w.overlaps);
  w.overlaps = nullptr;
}

template <typename T>
T* new_array(size_t n) noexcept {
  auto* a = static_cast<T*>(mem_alloc(sizeof(T) * (n ? n : 1)));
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
    mem_free(start);
    mem_free(ranges);
    mem_free(state);
    mem_free(heap);
    mem_free(later);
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
  mem_free(fill);
  gi.state = new_array<uint8_t>(RangeCount);
  std::memset(gi.state, FREE, RangeCount ? RangeCount : 1);
  gi.heap = new_array<uint16_t>(ov->size);
  gi.later = new_array<uint16_t>(ov->size);
}

// One group: leader o absorbs every overlapping range that shares a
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
      member.labels = 0;  // the main pass gave it the values of a range in no group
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

// The groups. The ranges in no group got their values when they were
// frozen.
void build_groups(Work& w, uint32_t result) noexcept {
  w.leaders = new_set(RangeCount);
  if (result) {
    w.absorbed = new_set(RangeCount);
    labelArray = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * (size_t(iset_size(w.overlapping)) + 1)));
    if (!labelArray) perform_out_of_memory(WHERE);
    GroupIndex gi;
    build_index(w, gi);
    uint32_t nextSlot = 0;
    while (!iset_is_empty(w.overlapping)) build_group(w, gi, iset_pop(w.overlapping), nextSlot);
  }
  iset_union(PerformSet, w.leaders);
}

}  // namespace

void analysis_release_work() noexcept { kept.release(); }

}  // namespace vetaid

using namespace vetaid;

extern "C" uint32_t analyse_performs(void* table, uint32_t count, int32_t mode, uint16_t* exitCount) noexcept {
  if (!can_analyse(table, count)) return 0;

  // Set-up.
  Work w;
  w.mode = mode;
  analysisMode = mode;
  RangeCount = performCount;
  RangeTable = static_cast<PerformRange*>(mem_calloc(size_t(RangeCount) + 1, sizeof(PerformRange)));
  w.overlaps = static_cast<unsigned char*>(mem_calloc(RangeCount ? RangeCount : 1, 1));
  if (!RangeTable || !w.overlaps) perform_out_of_memory(WHERE);
  PerformSet = new_set(RangeCount);
  Pass pass;
  make_pass(pass);

  // One range per entry point, ending at procedure procCount - count.
  uint32_t end = (uint32_t(procCount) - count) & 0xFFFFu;
  for (uint32_t i = count; i-- > 0;) {
    uint32_t n = map_number(thunk_map, map_make_key(entry_start_proc(table, i), end));
    entry_set_perform_no(table, i, uint16_t(n));
    if (pass.state[n] == PENDING) continue;
    pass.state[n] = PENDING;
    pass.range[n].pendPos = uint16_t(pass.pendingSize);
    pass.pending[pass.pendingSize++] = uint16_t(n);
  }
  for (uint32_t m = 0, n = map_count(thunk_map); m < RangeCount; ++m)
    pass.range[m].key = m < n ? map_key(thunk_map, m) : 0;

  uint32_t result = main_pass(w, pass);
  pass.release_spares();
  finish_ranges(w, pass);
  procedure_results(w, pass, exitCount);
  if (mode == 0) {
    complete_overlaps(w, table, count, result);
    if (result) w.rangeBody = new_set(procCount);
    build_groups(w, result);
  } else {
    for (uint32_t i = count; i-- > 0;) entry_set_isolated(table, i, 0);
  }
  performPhase = PerformPhase::Analysed;
  return result;
}
