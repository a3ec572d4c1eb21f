// The PERFORM-range analysis under libFuzzer: every input is a program in
// the compiler's calling order (program_bytes.h), run through collection,
// analyse_performs, the perform graph, recursion resolution, GOBACK
// propagation, the queries and the release, with the invariants that hold
// for every program checked on the way. LeakSanitizer sees the release: a
// record the program leaves behind is a leak of that input.
//
// Besides the structure of the results, every number the analysis writes is
// compared with a literal rendering of its steps (the reference test's own,
// tests/support/literal_analysis.h), and the GOBACK bytes are checked
// against an oracle that needs neither the graph nor its recursion
// resolution: the byte of a range is 1 exactly when some range it can reach
// through the PERFORMs of its procedures (itself included) holds a
// procedure flagged PF_EXITPROG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/calls/native_api.h"
#include "cli/calls/replay.h"
#include "fuzz/analysis/program_bytes.h"
#include "vetaid.h"
#include "perform/analysis.h"
#include "perform/graph.h"
#include "tests/support/literal_analysis.h"

using namespace vetaid;

namespace {

// The arguments after the condition are evaluated when it fails, and not before, so a message may
// index an element that the condition itself guards. The do/while makes the macro one statement,
// which lets it stand under an if without braces. abort() is what libFuzzer takes as a crash, so
// the input that broke the invariant is kept.
#define CHECK(cond, ...)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "invariant broken (%s:%d): %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                    \
      std::fprintf(stderr, "\n");                                           \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// check_analysis rejects a procedure carrying a bit outside this mask, so a flag added to the
// analysis has to be added here too.
constexpr uint16_t KNOWN_FLAGS = PF_EXITPROG | PF_PFMEND | PF_PFMBEG | PF_TRICKLE_OUT | PF_TRICKLE_IN |
                                 PF_REACHED | PF_GOTO_TARGET | PF_TRICKLE_REACH;
// The oracle walks every range's reach; beyond this many ranges only the
// structure is checked, to keep the executions fast.
constexpr uint32_t ORACLE_LIMIT = 400;

// Items below `bound`, each once; ascending when `sorted`.
void check_list(const IndexList* list, uint32_t bound, bool sorted, const char* what, uint32_t owner) {
  // One stamp per value, renewed per list, so that no list costs its bound.
  static std::vector<uint32_t> stamp;
  // Incremented before use, so the first list is number 1 and the 0 of a fresh slot cannot pass
  // for a value already seen. Both statics outlive the input; stamps left by earlier lists hold
  // smaller numbers and need no clearing.
  static uint32_t generation = 0;
  if (stamp.size() < bound) stamp.resize(bound, 0);
  ++generation;
  // Callers hand over procList and performList without a null test, so this loop relies on
  // ilist_count giving 0 for null.
  for (uint32_t i = 0; i < ilist_count(list); ++i) {
    uint16_t v = list->items[i];
    // Has to come before the stamp lookup, which uses v as an index.
    CHECK(v < bound, "%s of %u: item %u not below %u", what, owner, v, bound);
    CHECK(stamp[v] != generation, "%s of %u: item %u twice", what, owner, v);
    stamp[v] = generation;
    if (sorted && i > 0) CHECK(list->items[i - 1] < v, "%s of %u: not ascending", what, owner);
  }
}

// A record counts as processed once one of these fields is set. A procedure list alone would be
// too narrow a test: a range absorbed into a group has no list, but its memberCount is 1.
bool processed(const PerformRange& r) {
  return r.procList || r.memberCount || r.rangeNo || r.labels || r.start_idx || r.end_idx;
}

// Reads the global tables that analyse_performs leaves, so it has to run after that call and
// before check_graph, which empties PerformSet. The mode decides which fields carry results: in
// mode 0 the ranges are numbered and grouped, in the others those fields stay 0 and the PF_PFMEND
// procedures are numbered instead.
void check_analysis(int32_t mode, uint32_t result, uint16_t exitCount, const std::vector<unsigned char>& records,
                    uint32_t entries) {
  CHECK(result <= 1, "result %u", result);
  CHECK(PerformSet && RangeTable && ProcTable, "results missing after analyse_performs");
  // The set must be sound before its items are read below, and its capacity must match RangeCount
  // because members are used as indexes into RangeTable.
  CHECK(iset_check(PerformSet), "PerformSet is not a sound set");
  CHECK(PerformSet->capacity == RangeCount, "PerformSet capacity %u, RangeCount %u", PerformSet->capacity,
        RangeCount);
  const bool mode0 = mode == 0;
  std::vector<bool> inSet(RangeCount, false);
  for (uint32_t i = 0; i < PerformSet->size; ++i) {
    uint16_t x = PerformSet->items[i];
    CHECK(x < RangeCount, "PerformSet member %u", x);
    inSet[x] = true;
    const PerformRange& r = RangeTable[x];
    CHECK(r.procList, "PerformSet member %u has no procedure list", x);
    // In mode 0 a member of the set stands for itself. oracle_edges depends on this when it
    // follows rangeNo to find the node of a range.
    if (mode0) CHECK(r.rangeNo == x, "PerformSet member %u has rangeNo %u", x, r.rangeNo);
  }

  // Procedures: flags, label numbers, perform lists.
  std::vector<bool> inRange(procCount, false);
  for (uint32_t r = 0; r < RangeCount; ++r) {
    const PerformRange& rec = RangeTable[r];
    // This also proves that the items are below procCount, which the writes to inRange just after
    // need.
    check_list(rec.procList, procCount, mode0, "procList", r);
    if (rec.procList && (mode0 ? inSet[r] : true))
      for (uint32_t i = 0; i < rec.procList->count; ++i) inRange[rec.procList->items[i]] = true;
  }
  // The next exit number expected. With procedures 2, 5 and 9 flagged PF_PFMEND, their exitNo must
  // be 0, 1 and 2, and exitCount 3.
  uint32_t ends = 0;
  for (uint32_t p = 0; p < procCount; ++p) {
    const ProcEntry& e = ProcTable[p];
    CHECK((e.flags & ~KNOWN_FLAGS) == 0, "procedure %u flags 0x%x", p, e.flags);
    // Checked in both directions: a procedure in a processed range must carry the flag, and one
    // outside them all must not.
    CHECK(bool(e.flags & PF_REACHED) == inRange[p], "procedure %u: PF_REACHED %d but in a range %d", p,
          bool(e.flags & PF_REACHED), bool(inRange[p]));
    CHECK(e.labelNo == 0 || e.labelNo == p, "procedure %u labelNo %u", p, e.labelNo);
    // The check above lets any procedure go without a label; this one demands it where control can
    // arrive, at the beginning of a PERFORM or at a GOTO target.
    if (inRange[p] && (e.flags & (PF_PFMBEG | PF_GOTO_TARGET))) CHECK(e.labelNo == p, "procedure %u labelNo", p);
    check_list(e.performList, RangeCount, false, "performList", p);
    if (!mode0 && (e.flags & PF_PFMEND)) {
      CHECK(e.exitNo == ends, "procedure %u exitNo %u, want %u", p, e.exitNo, ends);
      ++ends;
    }
  }
  // The count is cut to 16 bits as exitCount is, so both sides wrap alike.
  if (!mode0) CHECK(exitCount == uint16_t(ends), "exitCount %u, %u ends", exitCount, ends);

  // Records: unprocessed ones are empty, group members point at a leader
  // whose member count and slice account for them.
  std::vector<uint32_t> joined(RangeCount, 0);
  // For each leader, which start_idx values its members have taken. A leader's row is allocated
  // when its first member turns up.
  std::vector<std::vector<bool>> slots(RangeCount);
  for (uint32_t r = 0; r < RangeCount; ++r) {
    const PerformRange& rec = RangeTable[r];
    if (!mode0) {
      CHECK(rec.rangeNo == 0 && rec.memberCount == 0 && rec.labels == 0, "mode %d record %u", mode, r);
      CHECK(bool(rec.procList) == inSet[r], "mode %d record %u processed but not in PerformSet", mode, r);
      continue;
    }
    if (inSet[r]) {
      // memberCount tells three kinds of processed range apart in mode 0: 0 is a range on its own,
      // 1 a member absorbed by a leader, 2 or more a leader counting itself.
      CHECK(rec.memberCount != 1, "range %u in PerformSet with memberCount 1", r);
      if (rec.memberCount == 0) CHECK(rec.labels == ProcTable[map_key_start(map_key(thunk_map, r))].labelNo,
                                      "range %u labels %u", r, rec.labels);
    } else if (rec.memberCount == 1) {
      // For a member, rangeNo names its leader. The order of the tests below matters: lead must be
      // known to be below RangeCount before it indexes inSet and RangeTable.
      uint16_t lead = rec.rangeNo;
      CHECK(!rec.procList && lead != r && lead < RangeCount && inSet[lead] && RangeTable[lead].memberCount >= 2,
            "member %u: leader %u is no group leader", r, lead);
      // Slot 0 is left to the leader, so a member's start_idx begins at 1.
      CHECK(rec.start_idx >= 1 && rec.start_idx < RangeTable[lead].memberCount, "member %u start_idx %u of %u", r,
            rec.start_idx, RangeTable[lead].memberCount);
      if (slots[lead].empty()) slots[lead].assign(RangeTable[lead].memberCount, false);
      CHECK(!slots[lead][rec.start_idx], "two members of %u in slot %u", lead, rec.start_idx);
      slots[lead][rec.start_idx] = true;
      ++joined[lead];
    } else {
      CHECK(!processed(rec), "record %u is neither processed nor empty", r);
    }
  }
  for (uint32_t r = 0; r < RangeCount; ++r) {
    const PerformRange& rec = RangeTable[r];
    if (!inSet[r] || rec.memberCount < 2) continue;
    // The members hold distinct slots from 1 to memberCount - 1, so this count proves that no slot
    // is left open. A leader with memberCount 4 needs three members, in slots 1, 2 and 3.
    CHECK(joined[r] + 1 == rec.memberCount, "leader %u: memberCount %u, %u members", r, rec.memberCount, joined[r]);
    for (uint32_t i = 0; i < rec.memberCount; ++i) {
      uint32_t label = rec.labelSlice[i];
      CHECK(label < procCount, "leader %u label %u", r, label);
      CHECK(get_perform_label(r, i) == label, "get_perform_label(%u, %u)", r, i);
    }
  }

  // Entry points: their ranges were processed, and each one's pair is the
  // entry point's start with the end the analysis gives it.
  uint16_t entryEnd = uint16_t(procCount - entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint16_t no = entry_perform_no(records.data(), i);
    uint8_t isolated = records[i * ENTRY_RECORD_SIZE + ENTRY_ISOLATED];
    CHECK(no < RangeCount, "entry %u performNo %u", i, no);
    // The test is processed() and not membership of PerformSet, because in mode 0 an entry point's
    // range may have been absorbed into a group.
    CHECK(processed(RangeTable[no]), "entry %u: range %u never processed", i, no);
    // All entry points share one end, procCount less the number of entries: with 10 procedures and
    // 2 entries it is 8. The starts come from the records.
    CHECK(map_key(thunk_map, no) == map_make_key(entry_start_proc(records.data(), i), entryEnd),
          "entry %u: range %u has another pair", i, no);
    CHECK(mode0 ? isolated <= 1 : isolated == 0, "entry %u isolated %u", i, isolated);
  }

  // The queries read what the tables hold.
  for (uint32_t r = 0; r < RangeCount; ++r) {
    PerformRange copy;
    get_perform_info(r, &copy);
    // Compares raw bytes, including any padding, so the query has to copy the record whole.
    CHECK(std::memcmp(&copy, &RangeTable[r], sizeof copy) == 0, "get_perform_info(%u)", r);
    if (!RangeTable[r].procList) continue;
    CHECK(get_perform_count(r) == RangeTable[r].procList->count, "get_perform_count(%u)", r);
    for (uint32_t i = 0; i < RangeTable[r].procList->count; ++i)
      CHECK(get_perform_range(r, i) == RangeTable[r].procList->items[i], "get_perform_range(%u, %u)", r, i);
  }
  for (uint32_t p = 0; p < procCount; ++p) {
    ProcEntry copy;
    get_proct_info(p, &copy);
    CHECK(std::memcmp(&copy, &ProcTable[p], sizeof copy) == 0, "get_proct_info(%u)", p);
  }
}

// The ranges as the graph sees them: an edge b -> d for every PERFORM of a
// range d made by a procedure of range b. Node `entry` performs the entry
// points' ranges.
std::vector<std::vector<uint32_t>> oracle_edges(const std::vector<unsigned char>& records, uint32_t entries) {
  // One slot per range and a last one, at index RangeCount, for the entry node; add_entry_points
  // is expected to return the same number.
  std::vector<std::vector<uint32_t>> out(RangeCount + 1);
  for (uint32_t i = 0; i < PerformSet->size; ++i) {
    uint16_t b = PerformSet->items[i];
    const IndexList* procs = RangeTable[b].procList;
    for (uint32_t k = 0; k < ilist_count(procs); ++k) {
      const IndexList* performs = ProcTable[procs->items[k]].performList;
      for (uint32_t j = 0; j < ilist_count(performs); ++j) {
        // rangeNo leads from a group member to its leader, so a group acts as one node: if range 3
        // performs range 5 and 5 belongs to leader 2, the edge is 3 -> 2. This needs the numbering
        // of mode 0. A range performing itself gives no edge, and repeated edges are kept because
        // both users of the result tolerate them.
        uint16_t d = RangeTable[performs->items[j]].rangeNo;
        if (d != b) out[b].push_back(d);
      }
    }
  }
  for (uint32_t i = 0; i < entries; ++i) out[RangeCount].push_back(RangeTable[entry_perform_no(records.data(), i)].rangeNo);
  return out;
}

unsigned char own_exit_bit(uint32_t r) {
  const IndexList* procs = RangeTable[r].procList;
  for (uint32_t k = 0; k < ilist_count(procs); ++k)
    if (ProcTable[procs->items[k]].flags & PF_EXITPROG) return 1;
  return 0;
}

// Nodes reachable from `from` along `edges`, itself included.
std::vector<bool> reach(const std::vector<std::vector<uint32_t>>& edges, uint32_t from) {
  // A node is marked when it is pushed, so it enters the stack once and cycles end by themselves.
  // The explicit stack keeps long PERFORM chains from using up the call stack.
  std::vector<bool> seen(edges.size(), false);
  std::vector<uint32_t> stack{from};
  seen[from] = true;
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    for (uint32_t w : edges[v])
      if (!seen[w]) {
        seen[w] = true;
        stack.push_back(w);
      }
  }
  return seen;
}

// Builds the graph from the analysed tables, checks it before and after the merge of recursive
// ranges, then checks the GOBACK bytes. It empties PerformSet at the end, so checks that read the
// set must come earlier.
void check_graph(const std::vector<unsigned char>& records, uint32_t entries, bool mode0) {
  PerformGraph* g = create_perform_graph();
  CHECK(g && graph_check(g), "graph after create_perform_graph");
  uint32_t entry = add_entry_points(g, records.data(), entries);
  CHECK(entry == RangeCount, "add_entry_points returned %u, RangeCount %u", entry, RangeCount);
  CHECK(graph_check(g), "graph after add_entry_points");
  // The entry node has a record too, at index RangeCount, one past the ranges themselves. Its list
  // must exist but be empty, so it adds no procedure of its own to the GOBACK result.
  CHECK(RangeTable[RangeCount].procList && RangeTable[RangeCount].procList->count == 0, "root record's list");
  uint32_t before = get_graph_size(g);
  CHECK(before == g->max_node + 1, "get_graph_size %u, max_node %u", before, g->max_node);

  // Before the merge: the graph's edges are the oracle's.
  std::vector<std::vector<uint32_t>> edges;
  if (mode0) {
    edges = oracle_edges(records, entries);
    for (uint32_t v = 0; v <= RangeCount; ++v) {
      // Folds repeated PERFORMs of one range into a single wanted edge.
      std::vector<bool> want(RangeCount + 1, false);
      for (uint32_t w : edges[v]) want[w] = true;
      GraphNode* node = graph_node(g, v);
      uint32_t found = 0;
      if (node) {
        // The outgoing edges form a ring through the node's own head, so the walk ends on coming
        // back to it.
        for (GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) {
          CHECK(e->to <= RangeCount && want[e->to], "unexpected edge %u -> %u", v, e->to);
          ++found;
        }
      }
      uint32_t wanted = 0;
      for (bool b : want) wanted += b;
      // The edges found were each wanted, so a lower count means that one is missing and a higher
      // one that an edge is there twice. A node absent from the graph counts as having none.
      CHECK(found == wanted, "node %u: %u edges, want %u", v, found, wanted);
    }
  }

  resolve_recursive(g, entry);
  CHECK(graph_check(g), "graph after resolve_recursive");
  uint32_t size = get_graph_size(g);
  // The merge may add nodes, so the size is read again; the buffers below must use the new one.
  CHECK(size >= before && size == g->max_node + 1, "graph size %u after %u", size, before);

  // What the entry node reaches now holds no cycle and no member node.
  std::vector<uint8_t> colour(size, 0);  // 0 new, 1 on the path, 2 done
  // Explicit stack of a depth-first walk: each element is a node with the next of its edges to
  // follow.
  std::vector<std::pair<uint32_t, GraphEdge*>> path;
  auto enter = [&](uint32_t v) {
    GraphNode* node = graph_node(g, v);
    CHECK(node, "edge to missing node %u", v);
    // A node with an owner has been merged into that component. Edges that can still be reached
    // have to lead to the component instead.
    CHECK(!node->owner, "reachable node %u is a member of %u", v, node->owner->head.from);
    colour[v] = 1;
    path.push_back({v, node->head.out_next});
  };
  enter(entry);
  while (!path.empty()) {
    // These are references into path, and enter() may reallocate it. That is why w is copied and e
    // moved on before the call, and why neither v nor e is used after it.
    auto& [v, e] = path.back();
    GraphNode* node = graph_node(g, v);
    if (e == &node->head) {
      colour[v] = 2;
      path.pop_back();
      continue;
    }
    uint32_t w = e->to;
    e = e->out_next;
    // Colour 1 means that w is still on the current path, so the edge closes a cycle: with 4 -> 7
    // -> 4, the walk stands at 7 and finds 4 coloured 1. Colour 2 is fine, since two ranges may
    // perform the same third one.
    CHECK(w < size && colour[w] != 1, "cycle through %u -> %u after resolve_recursive", v, w);
    if (colour[w] == 0) enter(w);
  }

  // GOBACK bytes: exactly get_graph_size bytes, so a write past them is
  // seen by AddressSanitizer; untouched bytes keep their filler.
  std::vector<unsigned char> buf(size, 0xA5);
  set_goback_pfm_info(g, entry, buf.data());
  for (uint32_t v = 0; v < size; ++v) {
    GraphNode* node = graph_node(g, v);
    // The walk does not enter merged members, so a member counts as reached when its component
    // was.
    bool reached = colour[v] == 2 || (node && node->owner && colour[node->owner->head.from] == 2);
    if (!reached) {
      CHECK(buf[v] == 0xA5, "byte of unreached node %u changed to %u", v, buf[v]);
      continue;
    }
    // The filler is neither 0 nor 1, so this also catches a reached node whose byte was not
    // written.
    CHECK(buf[v] <= 1, "byte of node %u is %u", v, buf[v]);
    if (node && node->owner)
      CHECK(buf[v] == buf[node->owner->head.from], "member %u byte %u, component %u byte %u", v, buf[v],
            node->owner->head.from, buf[node->owner->head.from]);
  }
  std::vector<unsigned char> again(size, 0xA5);
  set_goback_pfm_info(g, entry, again.data());
  // The first call must leave nothing in the graph or the tables that would change a later result.
  CHECK(again == buf, "set_goback_pfm_info gives other bytes the second time");

  if (mode0 && RangeCount < ORACLE_LIMIT) {
    std::vector<bool> fromEntry = reach(edges, RangeCount);
    for (uint32_t v = 0; v <= RangeCount; ++v) {
      if (!fromEntry[v]) {
        CHECK(v >= size || buf[v] == 0xA5, "range %u is not reachable but has byte %u", v, buf[v]);
        continue;
      }
      // Uses the edges collected before the merge, so a mistake in resolve_recursive cannot hide
      // here. If range 1 performs 2, 2 performs 3 and only 3 holds a PF_EXITPROG procedure, all
      // three bytes must be 1; a range 4 performed by 1 that reaches no such procedure gets 0.
      std::vector<bool> r = reach(edges, v);
      unsigned char want = 0;
      for (uint32_t w = 0; w < RangeCount; ++w)
        if (r[w]) want |= own_exit_bit(w);
      CHECK(v < size && buf[v] == want, "range %u: GOBACK byte %u, want %u", v, v < size ? buf[v] : 0xFF, want);
    }
  }

  // The compiler drains PerformSet once the graph is built.
  std::vector<uint16_t> members(PerformSet->items, PerformSet->items + PerformSet->size);
  // The set must give its members back from the last to the first. The copy taken above is needed
  // because draining changes the set. Testing i before decrementing it also handles an empty set.
  for (size_t i = members.size(); i-- > 0;) {
    CHECK(!perform_set_is_empty(), "PerformSet empty too early");
    uint32_t got = perform_set_choose_one_deleting();
    CHECK(got == members[i], "drained %u, want %u", got, members[i]);
  }
  CHECK(perform_set_is_empty(), "PerformSet not empty after draining");
  dispose_graph(g);
}

// Null and an empty list give the same result here, so check_literal compares whether procList is
// set before it compares the contents.
literal::Items items_of(const IndexList* list) {
  return list ? literal::Items(list->items, list->items + list->count) : literal::Items{};
}

// The collected program as the literal analysis takes it.
literal::LiteralResult literal_of(const std::vector<unsigned char>& records, uint32_t entries, int32_t mode) {
  // Copies the lists and flags as collected, so it has to run before analyse_performs writes its
  // results into the same tables.
  std::vector<literal::LiteralProc> procs(procCount);
  for (uint32_t p = 0; p < procCount; ++p)
    procs[p] = {items_of(ProcTable[p].gotoList), items_of(ProcTable[p].performList), ProcTable[p].lastProc,
                ProcTable[p].flags};
  std::vector<uint32_t> keys;
  // The position of a key in this list is its perform number.
  for (uint32_t k = 0; k < map_count(thunk_map); ++k) keys.push_back(map_key(thunk_map, k));
  literal::Items starts;
  for (uint32_t i = 0; i < entries; ++i) starts.push_back(entry_start_proc(records.data(), i));
  return literal::literal_analysis(std::move(procs), std::move(keys), performCount, starts, mode);
}

void check_literal(const literal::LiteralResult& want, int32_t mode, uint32_t result, uint16_t exitCount,
                   const std::vector<unsigned char>& records, uint32_t entries) {
  CHECK(result == want.result, "result %u, literally %u", result, want.result);
  for (uint32_t i = 0; i < entries; ++i) {
    CHECK(entry_perform_no(records.data(), i) == want.performNo[i], "entry %u performNo %u, literally %u", i,
          entry_perform_no(records.data(), i), want.performNo[i]);
    CHECK(records[i * ENTRY_RECORD_SIZE + ENTRY_ISOLATED] == want.isolated[i], "entry %u isolated", i);
  }
  if (mode != 0) CHECK(exitCount == want.exitCount, "exitCount %u, literally %u", exitCount, want.exitCount);
  for (uint32_t p = 0; p < procCount; ++p) {
    const ProcEntry& e = ProcTable[p];
    const literal::LiteralProc& w = want.procs[p];
    CHECK(e.flags == w.flags, "procedure %u flags 0x%x, literally 0x%x", p, e.flags, w.flags);
    CHECK(e.labelNo == w.labelNo, "procedure %u labelNo %u, literally %u", p, e.labelNo, w.labelNo);
    // The literal rendering keeps the exit number in lastProc, the field that also brought in the
    // collected value.
    CHECK(e.exitNo == w.lastProc, "procedure %u exitNo %u, literally %u", p, e.exitNo, w.lastProc);
  }
  for (uint32_t r = 0; r < RangeCount; ++r) {
    const PerformRange& got = RangeTable[r];
    const literal::LiteralRange& w = want.ranges[r];
    CHECK(bool(got.procList) == w.procList.has_value(), "range %u: procList %s, literally %s", r,
          got.procList ? "set" : "null", w.procList ? "set" : "null");
    if (w.procList) CHECK(items_of(got.procList) == *w.procList, "range %u: procList differs", r);
    CHECK(got.rangeNo == w.rangeNo && got.memberCount == w.memberCount && got.start_idx == w.start_idx &&
              got.end_idx == w.end_idx,
          "range %u: rangeNo %u memberCount %u start_idx %u end_idx %u, literally %u %u %u %u", r, got.rangeNo,
          got.memberCount, got.start_idx, got.end_idx, w.rangeNo, w.memberCount, w.start_idx, w.end_idx);
    // A leader carries a slice with a label for each slot, any other range a single label number,
    // so the two are compared differently.
    if (w.leader) {
      for (uint32_t i = 0; i < w.slice.size(); ++i)
        CHECK(got.labelSlice[i] == w.slice[i], "leader %u label %u: %u, literally %u", r, i, got.labelSlice[i],
              w.slice[i]);
    } else {
      CHECK(got.labels == w.labels, "range %u labels %u, literally %u", r, got.labels, w.labels);
    }
  }
  // The order counts as well as the contents, because check_graph expects the set to drain in
  // reverse of it.
  CHECK(literal::Items(PerformSet->items, PerformSet->items + PerformSet->size) == want.performSet,
        "PerformSet differs from the literal one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  replay::Script program = fuzzing::program_from_bytes(data, size);
  replay::Script parsed;
  std::string error;
  // The generated program must survive being written as text and parsed again. The run below uses
  // the original program, not the parsed one.
  CHECK(replay::script_parse(replay::script_text(program), parsed, error), "the program is refused: %s",
        error.c_str());

  replay::ReplayApi api = replay::replay_native_api();
  std::vector<unsigned char> records;
  std::vector<uint32_t> mapped;
  // Starts at -1 so that a replay which does not set it fails the check below. Inside this
  // function the name hides the performCount that literal_of reads.
  int64_t performCount = -1;
  replay::replay_collect(api, program, records, mapped, performCount);
  uint32_t entries = uint32_t(records.size() / ENTRY_RECORD_SIZE);
  // The second half rejects a count that does not fit in 32 bits.
  CHECK(performCount >= 0 && uint32_t(performCount) == performCount, "fini_goto_prfm_list returned %lld",
        (long long)performCount);
  for (uint32_t n : mapped) CHECK(n < map_count(thunk_map), "prfm_map gave %u of %u", n, map_count(thunk_map));
  // The map's index finds every number it gave, and is at most half full.
  for (uint32_t k = 0; k < map_count(thunk_map); ++k)
    CHECK(map_find(thunk_map, map_key(thunk_map, k)) == k, "map_find misses perform number %u", k);
  // The index has indexMask + 1 slots, so with 8 slots at most 4 pairs may be stored.
  CHECK(2 * map_count(thunk_map) <= thunk_map->indexMask + 1, "map index over half full: %u in %u",
        map_count(thunk_map), thunk_map->indexMask + 1);

  // A program may stop after collection; it then goes straight to the release, which must cope
  // with tables that were not analysed. Otherwise the last call is the analysis, and its first
  // argument is the mode.
  if (program.analysed) {
    int32_t mode = int32_t(program.calls.back().args[0]);
    literal::LiteralResult want = literal_of(records, entries, mode);
    // A marker that shows whether analyse_performs wrote the count: mode 0 must leave it as it is.
    uint16_t exitCount = 0xBEEF;
    uint32_t result = analyse_performs(records.data(), entries, mode, &exitCount);
    CHECK(RangeCount == uint32_t(performCount), "RangeCount %u, perform count %lld", RangeCount,
          (long long)performCount);
    if (mode == 0) CHECK(exitCount == 0xBEEF, "exitCount written in mode 0");
    check_analysis(mode, result, exitCount, records, entries);
    check_literal(want, mode, result, exitCount, records, entries);
    // Comes last because it drains PerformSet, which both checks above read.
    check_graph(records, entries, mode == 0);
  }
  perform_analysis_fini();
  IndexSet* set = nullptr;
  PerformRange* ranges = nullptr;
  ProcEntry* procs = nullptr;
  point_pfmset(&set, &ranges, &procs);
  CHECK(!set && !ranges && !procs, "results still visible after perform_analysis_fini");
  return 0;
}
