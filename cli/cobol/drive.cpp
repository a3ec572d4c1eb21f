// The calls vetaid-cobol makes for one program, and the reading back of
// the library's records in their boundary layouts.
#include "cli/cobol/drive.h"

#include <cstddef>
#include <cstring>
#include <set>

#include "cli/replay/script.h"
#include "vetaid.h"

namespace vetaid::cobol {

namespace {

// Turns a scanned program's call list into a replay script, runs the library's analysis over it
// twice and copies the answers into Results. The mode 1 pass supplies each processed range's own
// procedures; the mode 0 pass supplies groups, procedures, edges and the graph. Library records
// are read as raw bytes at fixed offsets, so these numbers must match the library's layout. Each
// pass copies what it needs before its perform_analysis_fini. The range count from the first pass
// bounds every range index in the second.
constexpr size_t ENTRY_SIZE = 212;
// Byte positions within one entry record: a 2-byte perform number and a 1-byte flag. For entry 2
// the record starts at 424, so they stand at 628 and 633.
constexpr size_t ENTRY_PERFORM_NO = 204;
constexpr size_t ENTRY_ISOLATED = 209;

// The perform graph's records as the library lays them out (fields in this
// order, 4-byte addresses): the compiler holds only the graph's address;
// the report reads the component nodes and their member chains in place.
struct GraphNodeView {
  GraphNodeView* out_next;
  GraphNodeView* out_prev;
  GraphNodeView* in_next;
  GraphNodeView* in_prev;
  uint32_t from;
  uint32_t to;
  GraphNodeView* owner;
  GraphNodeView* next_member;
  GraphNodeView* first_member;
};
struct PerformGraphView {
  uint32_t max_node;
  uint32_t capacity;
  GraphNodeView** nodes;
};
// The views are laid over library memory by a cast, so a header change that moves one of these
// fields has to stop the build.
static_assert(sizeof(GraphNodeView) == sizeof(GraphNode));
static_assert(offsetof(GraphNodeView, from) == offsetof(GraphEdge, from));
static_assert(offsetof(GraphNodeView, first_member) == offsetof(GraphNode, first_member));
static_assert(offsetof(PerformGraphView, nodes) == offsetof(PerformGraph, nodes));

// Copies through memcpy because a byte buffer promises no alignment for wider reads.
uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Items of an IndexList (a 2-byte count, then the items).
std::vector<uint16_t> read_list(uint32_t address) {
  // Address 0 stands for no list and reads as empty. Otherwise the items are copied out, so the
  // result outlives the library's memory: the bytes 02 00 05 00 09 00 give 5 and 9.
  std::vector<uint16_t> items;
  if (!address) return items;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(uintptr_t(address));
  uint16_t n = get16(p);
  items.resize(n);
  if (n) std::memcpy(items.data(), p + 2, size_t(n) * 2);
  return items;
}

// The switch has no default, so a compiler that checks enum switches can report an enumerator
// without a case. The last return serves a value that matches none.
replay::Op replay_op(CallOp op) {
  switch (op) {
    case CallOp::init_pridx: return replay::Op::init_pridx;
    case CallOp::init_goto_prfm_list: return replay::Op::init_goto_prfm_list;
    case CallOp::start_sect: return replay::Op::start_sect;
    case CallOp::start_para: return replay::Op::start_para;
    case CallOp::add_label: return replay::Op::add_label;
    case CallOp::end_para: return replay::Op::end_para;
    case CallOp::end_sect: return replay::Op::end_sect;
    case CallOp::end_seg: return replay::Op::end_seg;
    case CallOp::add_goto: return replay::Op::add_goto;
    case CallOp::add_perform: return replay::Op::add_perform;
    case CallOp::alter_start_proc: return replay::Op::alter_start_proc;
    case CallOp::alter_end_proc: return replay::Op::alter_end_proc;
    case CallOp::flag_exitprog: return replay::Op::flag_exitprog;
    case CallOp::fini_goto_prfm_list: return replay::Op::fini_goto_prfm_list;
    case CallOp::entry: return replay::Op::entry;
    case CallOp::analyse_performs: return replay::Op::analyse_performs;
  }
  return replay::Op::analyse_performs;
}

}  // namespace

// Writes the calls out as script text and lets the replay parser judge their order. The parsed
// script is dropped; the parser's reason is kept behind the prefix.
bool drive_check_calls(const ScanResult& scan, const Program& prog, std::string& error) {
  replay::Script script;
  if (replay::script_parse(cobol_call_script(scan, prog), script, error)) return true;
  error = "the call script was refused: " + error;
  return false;
}

bool drive_program(const replay::ReplayApi& api, const ScanResult& scan, const Program& prog, Results& res,
                   std::string* json, std::string& error) {
  (void)scan;
  // The calls as the replay tool holds them; the scanner makes them in the
  // compiler's order (drive_check_calls, which the tests run over the
  // corpus, holds it to that).
  replay::Script script;
  script.calls.reserve(prog.calls.size() + 1);
  // Incremented before use, so three calls are numbered 2, 3 and 4, and the closing
  // analyse_performs 5.
  uint32_t line = 1;
  for (const Call& c : prog.calls) {
    script.calls.push_back(replay::ScriptCall{replay_op(c.op), {c.a, c.b}, ++line});
    if (c.op == CallOp::entry) ++script.entryCount;
    if (c.op == CallOp::fini_goto_prfm_list) script.finished = true;
    if (c.op == CallOp::init_pridx) script.procCount = c.a;
  }
  script.calls.push_back(replay::ScriptCall{replay::Op::analyse_performs, {0, 0}, ++line});
  script.analysed = true;
  // Tested before the first library call, so a refused program leaves both the library and the
  // results untouched.
  if (prog.calls.empty() || script.entryCount == 0 || !script.finished) {
    error = "no calls to make";
    return false;
  }
  const uint32_t count = script.entryCount;
  std::vector<unsigned char> records;
  std::vector<uint32_t> mapped;
  int64_t performCount = -1;
  unsigned char rec[16];

  // Mode 1: every processed range keeps its own procedures, in visiting order.
  replay::replay_collect(api, script, records, mapped, performCount);
  uint16_t exitCount = 0;
  api.analyse_performs(records.data(), count, 1, &exitCount);
  // This count also bounds the mode 0 pass, which relies on the same script numbering its ranges
  // the same way again.
  const uint32_t ranges = uint32_t(performCount);
  res.performCount = ranges;
  res.ranges.assign(ranges, RangeResult());
  for (uint32_t k = 0; k < ranges; ++k) {
    api.get_perform_info(k, rec);
    // A nonzero procedure list address after mode 1 is what marks a range as processed; canExit
    // below depends on that mark.
    if (get32(rec)) {
      res.ranges[k].processed = true;
      res.ranges[k].body = read_list(get32(rec));
    }
  }
  api.perform_analysis_fini();

  // Mode 0, as the compiler runs it.
  records.clear();
  mapped.clear();
  replay::replay_collect(api, script, records, mapped, performCount);
  res.result = api.analyse_performs(records.data(), count, 0, &exitCount);
  for (const PerformRef& p : prog.performs) {
    uint32_t k = api.prfm_map(p.start, p.end);
    // A number outside the table means the pair has no range to record it on, so it is passed
    // over.
    if (k < ranges) {
      res.ranges[k].hasPair = true;
      res.ranges[k].start = p.start;
      res.ranges[k].end = p.end;
    }
  }
  res.entryPerform.resize(count);
  res.entryIsolated.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* r = &records[size_t(i) * ENTRY_SIZE];
    uint16_t k = get16(r + ENTRY_PERFORM_NO);
    res.entryPerform[i] = k;
    res.entryIsolated[i] = r[ENTRY_ISOLATED];
    if (k < ranges) {
      res.ranges[k].hasPair = true;
      res.ranges[k].start = prog.entries[i].proc;
      // An entry point's range ends at the index just past the program's own procedures: with 12
      // of them, numbered 0 to 11, the end is 12.
      res.ranges[k].end = uint16_t(prog.realProcs);
    }
  }
  const uint32_t procs = uint32_t(prog.procs.size());
  res.procs.resize(procs);
  unsigned char prec[12];
  for (uint32_t p = 0; p < procs; ++p) {
    api.get_proct_info(p, prec);
    ProcResult& pr = res.procs[p];
    // Layout of the 12 bytes: label number at 0, list address at 4, exit number at 8, flags at 10.
    pr.labelNo = get32(prec);
    pr.performList = read_list(get32(prec + 4));
    pr.exitNo = get16(prec + 8);
    pr.flags = get16(prec + 10);
  }
  for (uint32_t k = 0; k < ranges; ++k) {
    RangeResult& r = res.ranges[k];
    api.get_perform_info(k, rec);
    r.isNull = get32(rec) == 0;
    if (!r.isNull) r.procList = read_list(get32(rec));
    r.rangeNo = get16(rec + 8);
    r.memberCount = get16(rec + 10);
    r.start_idx = get16(rec + 12);
    r.end_idx = get16(rec + 14);
    // Member labels are asked for only where the range carries its own number. If range 5 has
    // rangeNo 3, its word at offset 4 is kept as a single label instead.
    if (!r.isNull && r.memberCount > 0 && r.rangeNo == k) {
      for (uint32_t i = 0; i < r.memberCount; ++i) r.labels.push_back(api.get_perform_label(k, i));
    } else {
      r.label = get32(rec + 4);
    }
  }
  void* setAddr = nullptr;
  void* tableAddr = nullptr;
  void* procAddr = nullptr;
  api.point_pfmset(&setAddr, &tableAddr, &procAddr);
  // With no set, performSet stays empty and so does the edge list built from it.
  if (setAddr) {
    const unsigned char* s = static_cast<const unsigned char*>(setAddr);
    const unsigned char* items = reinterpret_cast<const unsigned char*>(uintptr_t(get32(s + 4)));
    uint16_t size = get16(s + 12);
    for (uint16_t i = 0; i < size; ++i) res.performSet.push_back(get16(items + size_t(i) * 2));
  }
  // Which range performs which: what create_perform_graph links.
  std::set<std::pair<uint32_t, uint32_t>> edges;
  // Goes from a range to its procedures, then to the ranges those perform, then to the number each
  // of those carries. If range 0 holds procedure 4, which performs range 2, whose rangeNo is 1,
  // the edge is 0 to 1. A range's edge to itself is dropped, and the std::set leaves the edges
  // sorted and distinct.
  for (uint16_t b : res.performSet) {
    if (b >= ranges) continue;
    for (uint16_t c : res.ranges[b].procList) {
      if (c >= procs) continue;
      for (uint16_t x : res.procs[c].performList) {
        if (x >= ranges) continue;
        uint16_t d = res.ranges[x].rangeNo;
        if (d != b) edges.insert({b, d});
      }
    }
  }
  res.edges.assign(edges.begin(), edges.end());

  // The graph is read only when all six exports were found; one null pointer skips the whole
  // block.
  res.hasGraph = api.create_perform_graph && api.add_entry_points && api.get_graph_size && api.dispose_graph &&
                 api.resolve_recursive && api.set_goback_pfm_info;
  if (res.hasGraph) {
    void* graph = api.create_perform_graph();
    res.graphEntry = api.add_entry_points(graph, records.data(), count);
    api.resolve_recursive(graph, res.graphEntry);
    // Asked after resolve_recursive, which can add component nodes; the goback buffer needs a byte
    // for each node.
    res.graphSize = api.get_graph_size(graph);
    // 0xFF marks a node whose byte was not written, and the canExit loop below skips those.
    res.goback.assign(res.graphSize, 0xFF);
    api.set_goback_pfm_info(graph, res.graphEntry, res.goback.data());
    const PerformGraphView* g = static_cast<const PerformGraphView*>(graph);
    // Component nodes are numbered above the entry node. max_node is itself a valid number while
    // capacity is one past the last slot, hence the two different comparisons.
    for (uint32_t v = res.graphEntry + 1; v <= g->max_node && v < g->capacity; ++v) {
      const GraphNodeView* n = g->nodes[v];
      if (!n || !n->first_member) continue;
      Component c;
      c.node = v;
      // The size test stops the walk after max_node + 1 members, as many as there are node
      // numbers, so a chain that loops still ends.
      for (const GraphNodeView* m = n->first_member; m && c.members.size() <= g->max_node; m = m->next_member)
        c.members.push_back(m->from);
      res.components.push_back(std::move(c));
    }
    api.dispose_graph(graph);
    for (uint32_t k = 0; k < ranges; ++k) {
      RangeResult& r = res.ranges[k];
      // Looked up by rangeNo, so ranges sharing a number share one goback byte.
      uint32_t node = r.rangeNo;
      if (r.processed && node < res.goback.size() && res.goback[node] != 0xFF) r.canExit = res.goback[node];
    }
  }
  api.perform_analysis_fini();

  // Runs the whole script anew, which is why it comes after the analysis above has been closed.
  if (json) *json = replay::replay_run(api, script);
  return true;
}

}  // namespace vetaid::cobol
