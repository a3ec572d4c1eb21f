// The calls vetaid-cobol makes for one program, and the reading back of
// the library's records through the public header's layouts.
#include "cli/cobol/facts/drive.h"

#include <cstddef>
#include <cstring>
#include <set>

#include "vetaid.h"
#include "cli/calls/script.h"

namespace vetaid::cobol {

namespace {

// Items of an IndexList; a null list reads as empty.
std::vector<uint16_t> read_list(const IndexList* list) {
  if (!list) return {};
  return std::vector<uint16_t>(list->items, list->items + list->count);
}

uint16_t entry_word(const std::vector<unsigned char>& records, uint32_t i, size_t offset) {
  uint16_t v;
  std::memcpy(&v, &records[size_t(i) * ENTRY_RECORD_SIZE + offset], 2);
  return v;
}

// The calls of `prog` as the replay tool holds them, ending with
// analyse_performs; the scanner makes them in the compiler's order
// (drive_check_calls, which the tests run over the corpus, holds it to that).
bool make_script(const Program& prog, replay::Script& script, std::string& error) {
  script.calls.reserve(prog.calls.size() + 1);
  uint32_t line = 1;
  for (const Call& c : prog.calls) {
    script.calls.push_back(replay::ScriptCall{c.op, {c.a, c.b}, ++line});
    if (c.op == CallOp::entry) ++script.entryCount;
    if (c.op == CallOp::fini_goto_prfm_list) script.finished = true;
    if (c.op == CallOp::init_pridx) script.procCount = c.a;
  }
  script.calls.push_back(replay::ScriptCall{replay::Op::analyse_performs, {0, 0}, ++line});
  script.analysed = true;
  if (prog.calls.empty() || script.entryCount == 0 || !script.finished) {
    error = "no calls to make";
    return false;
  }
  return true;
}

// Mode 1: every processed range keeps its own procedures, in visiting order.
void read_own_procedures(const replay::ReplayApi& api, const replay::Script& script, Results& res) {
  std::vector<unsigned char> records;
  std::vector<uint32_t> mapped;
  int64_t performCount = -1;
  replay::replay_collect(api, script, records, mapped, performCount);
  uint16_t exitCount = 0;
  api.analyse_performs(records.data(), script.entryCount, 1, &exitCount);
  res.performCount = uint32_t(performCount);
  res.ranges.assign(res.performCount, RangeResult());
  for (uint32_t k = 0; k < res.performCount; ++k) {
    PerformRange rec;
    api.get_perform_info(k, &rec);
    if (rec.procList) {
      res.ranges[k].processed = true;
      res.ranges[k].body = read_list(rec.procList);
    }
  }
  api.perform_analysis_fini();
}

// The pair of each perform number: the PERFORMs', then the entry points'
// ranges, which end at the procedure after the program's own.
void read_pairs(const replay::ReplayApi& api, const Program& prog, const std::vector<unsigned char>& records,
                Results& res) {
  const uint32_t ranges = res.performCount;
  for (const PerformRef& p : prog.performs) {
    uint32_t k = api.prfm_map(p.start, p.end);
    if (k < ranges) {
      res.ranges[k].hasPair = true;
      res.ranges[k].start = p.start;
      res.ranges[k].end = p.end;
    }
  }
  const uint32_t count = uint32_t(records.size() / ENTRY_RECORD_SIZE);
  res.entryPerform.resize(count);
  res.entryIsolated.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t k = entry_word(records, i, ENTRY_PERFORM_NO);
    res.entryPerform[i] = k;
    res.entryIsolated[i] = records[size_t(i) * ENTRY_RECORD_SIZE + ENTRY_ISOLATED];
    if (k < ranges) {
      res.ranges[k].hasPair = true;
      res.ranges[k].start = prog.entries[i].proc;
      res.ranges[k].end = uint16_t(prog.realProcs);
    }
  }
}

void read_procs(const replay::ReplayApi& api, const Program& prog, Results& res) {
  res.procs.resize(prog.procs.size());
  for (uint32_t p = 0; p < res.procs.size(); ++p) {
    ProcEntry e;
    api.get_proct_info(p, &e);
    ProcResult& pr = res.procs[p];
    pr.labelNo = e.labelNo;
    pr.performList = read_list(e.performList);
    pr.exitNo = e.exitNo;
    pr.flags = e.flags;
  }
}

void read_ranges(const replay::ReplayApi& api, Results& res) {
  for (uint32_t k = 0; k < res.performCount; ++k) {
    RangeResult& r = res.ranges[k];
    PerformRange rec;
    api.get_perform_info(k, &rec);
    r.isNull = rec.procList == nullptr;
    if (!r.isNull) r.procList = read_list(rec.procList);
    r.rangeNo = rec.rangeNo;
    r.memberCount = rec.memberCount;
    r.start_idx = rec.start_idx;
    r.end_idx = rec.end_idx;
    if (!r.isNull && r.memberCount > 0 && r.rangeNo == k) {
      for (uint32_t i = 0; i < r.memberCount; ++i) r.labels.push_back(api.get_perform_label(k, i));
    } else {
      r.label = rec.labels;
    }
  }
}

void read_perform_set(const replay::ReplayApi& api, Results& res) {
  IndexSet* set = nullptr;
  PerformRange* table = nullptr;
  ProcEntry* procs = nullptr;
  api.point_pfmset(&set, &table, &procs);
  if (set) res.performSet.assign(set->items, set->items + set->size);
}

GraphNode* node_at(const PerformGraph* g, uint32_t v) {
  return v <= g->max_node && v < g->capacity ? g->nodes[v] : nullptr;
}

// Which range performs which: the out-lists of the range nodes, read before
// resolve_recursive moves edges onto component nodes.
void read_edges(const PerformGraph* g, Results& res) {
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t v = 0; v < res.performCount; ++v) {
    const GraphNode* n = node_at(g, v);
    if (!n) continue;
    for (const GraphEdge* e = n->head.out_next; e != &n->head; e = e->out_next) edges.insert({v, e->to});
  }
  res.edges.assign(edges.begin(), edges.end());
}

// The component nodes above the entry node, with their member chains.
void read_components(const PerformGraph* g, Results& res) {
  for (uint32_t v = res.graphEntry + 1; v <= g->max_node && v < g->capacity; ++v) {
    const GraphNode* n = g->nodes[v];
    if (!n || !n->first_member) continue;
    Component c;
    c.node = v;
    for (const GraphNode* m = n->first_member; m && c.members.size() <= g->max_node; m = m->next_member)
      c.members.push_back(m->head.from);
    res.components.push_back(std::move(c));
  }
}

// The graph calls in the compiler's order, and what the report reads of it.
void read_graph(const replay::ReplayApi& api, std::vector<unsigned char>& records, Results& res) {
  res.hasGraph = replay::replay_graph_complete(api);
  if (!res.hasGraph) return;
  PerformGraph* graph = api.create_perform_graph();
  res.graphEntry = api.add_entry_points(graph, records.data(), uint32_t(records.size() / ENTRY_RECORD_SIZE));
  read_edges(graph, res);
  api.resolve_recursive(graph, res.graphEntry);
  res.graphSize = api.get_graph_size(graph);
  res.goback.assign(res.graphSize, 0xFF);
  api.set_goback_pfm_info(graph, res.graphEntry, res.goback.data());
  read_components(graph, res);
  api.dispose_graph(graph);
  for (RangeResult& r : res.ranges) {
    uint32_t node = r.rangeNo;
    if (r.processed && node < res.goback.size() && res.goback[node] != 0xFF) r.canExit = res.goback[node];
  }
}

}  // namespace

bool drive_check_calls(const ScanResult& scan, const Program& prog, std::string& error) {
  replay::Script script;
  if (replay::script_parse(cobol_call_script(scan, prog), script, error)) return true;
  error = "the call script was refused: " + error;
  return false;
}

bool drive_program(const replay::ReplayApi& api, const ScanResult& scan, const Program& prog, Results& res,
                   std::string* json, std::string& error) {
  (void)scan;
  replay::Script script;
  if (!make_script(prog, script, error)) return false;
  read_own_procedures(api, script, res);

  // Mode 0, as the compiler runs it.
  std::vector<unsigned char> records;
  std::vector<uint32_t> mapped;
  int64_t performCount = -1;
  replay::replay_collect(api, script, records, mapped, performCount);
  uint16_t exitCount = 0;
  res.result = api.analyse_performs(records.data(), script.entryCount, 0, &exitCount);
  read_pairs(api, prog, records, res);
  read_procs(api, prog, res);
  read_ranges(api, res);
  read_perform_set(api, res);
  read_graph(api, records, res);
  api.perform_analysis_fini();

  if (json) *json = replay::replay_run(api, script);
  return true;
}

}  // namespace vetaid::cobol
