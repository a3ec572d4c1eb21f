// Per-range facts from the library's per-range results.
#include "cli/cobol/facts/facts.h"

#include <algorithm>
#include <map>

namespace vetaid::cobol {

namespace {

bool is_entry(const Results& res, uint32_t k) {
  return std::find(res.entryPerform.begin(), res.entryPerform.end(), k) != res.entryPerform.end();
}

// The last procedure that `start THRU end` runs: end's last paragraph when
// end is a section.
uint16_t span_last(const Program& prog, uint16_t end) {
  if (end >= prog.procs.size()) return end;
  uint16_t last = prog.procs[end].lastProc;
  return last == 0xFFFF || last < end ? end : last;
}

void own_facts(const Program& prog, const Results& res, uint32_t k, Facts& f) {
  const RangeResult& rr = res.ranges[k];
  RangeFacts& r = f.ranges[k];
  r.used = rr.hasPair && rr.processed;
  r.entry = is_entry(res, k);
  r.start = rr.start;
  r.end = rr.end;
  r.last = r.entry ? uint16_t(prog.realProcs) : span_last(prog, rr.end);
  r.backwards = !r.entry && rr.hasPair && rr.end < rr.start;
  if (!r.used) return;
  const size_t procs = prog.procs.size();
  std::vector<bool> mine(procs, false);
  for (uint16_t p : rr.body)
    if (p < procs && !mine[p]) {
      mine[p] = true;
      r.own.push_back(p);
    }
  std::sort(r.own.begin(), r.own.end());
  for (uint32_t i = 0; i < prog.performs.size(); ++i) {
    const PerformRef& pr = prog.performs[i];
    if (pr.from >= procs || !mine[pr.from]) continue;
    r.performs.push_back(i);
    uint32_t c = f.performRange[i];
    if (c == FACT_NONE) continue;
    auto at = std::lower_bound(r.calls.begin(), r.calls.end(), c);
    if (at != r.calls.end() && *at == c) continue;
    r.firstCall.insert(r.firstCall.begin() + (at - r.calls.begin()), i);
    r.calls.insert(at, c);
  }
  for (uint16_t p : r.own)
    if (p < res.procs.size() && (res.procs[p].flags & PF_EXITPROG)) {
      r.ender = p;
      break;
    }
  if (!r.entry && !r.backwards) {
    r.returns = r.last < procs && mine[r.last] && prog.procs[r.last].falls;
    for (uint32_t i = 0; i < prog.gotos.size(); ++i) {
      const GotoRef& g = prog.gotos[i];
      if (g.from < procs && mine[g.from] && facts_in_span(r, g.from) && !facts_in_span(r, g.target))
        r.escapes.push_back(i);
    }
  }
}

// Least fixpoint: a range can end the program when one of its own
// procedures does or a range it performs can.
void can_end(Facts& f) {
  for (RangeFacts& r : f.ranges) r.canEnd = r.used && r.ender != 0xFFFF;
  for (bool changed = true; changed;) {
    changed = false;
    for (RangeFacts& r : f.ranges) {
      if (!r.used || r.canEnd) continue;
      for (size_t i = 0; i < r.calls.size(); ++i)
        if (f.ranges[r.calls[i]].canEnd) {
          r.canEnd = true;
          r.endsVia = r.firstCall[i];
          changed = true;
          break;
        }
    }
  }
}

// Strongly connected parts of the graph of ranges (Tarjan's algorithm,
// with an explicit stack: programs have tens of thousands of ranges).
void cycles(const Program& prog, Facts& f) {
  const uint32_t n = uint32_t(f.ranges.size());
  std::vector<uint32_t> index(n, FACT_NONE), low(n, 0), stack;
  std::vector<bool> onStack(n, false);
  std::vector<std::pair<uint32_t, size_t>> work;
  uint32_t next = 0;
  for (uint32_t root = 0; root < n; ++root) {
    if (!f.ranges[root].used || index[root] != FACT_NONE) continue;
    work.push_back({root, 0});
    while (!work.empty()) {
      auto& [v, i] = work.back();
      if (i == 0 && index[v] == FACT_NONE) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack[v] = true;
      }
      const std::vector<uint32_t>& out = f.ranges[v].calls;
      if (i < out.size()) {
        uint32_t w = out[i++];
        if (!f.ranges[w].used) continue;
        if (index[w] == FACT_NONE) work.push_back({w, 0});
        else if (onStack[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      uint32_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      if (low[done] != index[done]) continue;
      Cycle c;
      for (uint32_t w = FACT_NONE; w != done;) {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        c.ranges.push_back(w);
      }
      const RangeFacts& only = f.ranges[c.ranges[0]];
      bool self = std::binary_search(only.calls.begin(), only.calls.end(), c.ranges[0]);
      if (c.ranges.size() > 1 || self) f.cycles.push_back(std::move(c));
    }
  }
  std::sort(f.cycles.begin(), f.cycles.end(), [](const Cycle& a, const Cycle& b) {
    return *std::min_element(a.ranges.begin(), a.ranges.end()) < *std::min_element(b.ranges.begin(), b.ranges.end());
  });
  for (uint32_t ci = 0; ci < f.cycles.size(); ++ci) {
    Cycle& c = f.cycles[ci];
    std::sort(c.ranges.begin(), c.ranges.end());
    for (uint32_t k : c.ranges) {
      f.ranges[k].cycle = ci;
      for (uint32_t i : f.ranges[k].performs)
        if (std::binary_search(c.ranges.begin(), c.ranges.end(), f.performRange[i])) c.performs.push_back(i);
    }
    std::sort(c.performs.begin(), c.performs.end());
  }
  (void)prog;
}

}  // namespace

bool facts_in_span(const RangeFacts& r, uint32_t p) {
  return !r.entry && !r.backwards && p >= r.start && p <= r.last;
}

bool facts_is_declarative(const Program& prog, const PerformRef& pr) {
  (void)prog;
  return pr.via == PerformVia::Declarative;
}

std::string facts_proc_name(const Program& prog, uint32_t p) {
  if (p >= prog.procs.size()) return "#" + std::to_string(p);
  const Procedure& pr = prog.procs[p];
  switch (pr.kind) {
    case ProcKind::Section: return pr.name + " SECTION";
    case ProcKind::Paragraph: return pr.name.empty() ? std::string("(unnamed paragraph)") : pr.name;
    default: return pr.name;
  }
}

std::string facts_range_name(const Program& prog, const Results& res, uint32_t k) {
  if (k >= res.ranges.size()) return "#" + std::to_string(k);
  const RangeResult& r = res.ranges[k];
  if (!r.hasPair) return "(unused number)";
  for (size_t i = 0; i < prog.entries.size() && i < res.entryPerform.size(); ++i)
    if (res.entryPerform[i] == k)
      return prog.entries[i].name.empty() ? "program start at " + facts_proc_name(prog, r.start)
                                          : "ENTRY '" + prog.entries[i].name + "'";
  if (r.start == r.end) return facts_proc_name(prog, r.start);
  return facts_proc_name(prog, r.start) + " THRU " + facts_proc_name(prog, r.end);
}

Facts facts_compute(const Program& prog, const Results& res) {
  Facts f;
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> pairs;
  for (uint32_t k = 0; k < res.ranges.size(); ++k)
    if (res.ranges[k].hasPair && !is_entry(res, k)) pairs.emplace(std::make_pair(res.ranges[k].start, res.ranges[k].end), k);
  f.performRange.assign(prog.performs.size(), FACT_NONE);
  for (size_t i = 0; i < prog.performs.size(); ++i) {
    auto it = pairs.find({prog.performs[i].start, prog.performs[i].end});
    if (it != pairs.end()) f.performRange[i] = it->second;
  }
  f.ranges.resize(res.ranges.size());
  for (uint32_t k = 0; k < res.ranges.size(); ++k) own_facts(prog, res, k, f);
  can_end(f);
  cycles(prog, f);
  for (uint32_t p = 0; p < prog.realProcs && p < res.procs.size(); ++p) {
    if (res.procs[p].flags & PF_REACHED) continue;
    // A section header without statements of its own holds no code to miss.
    if (prog.procs[p].kind == ProcKind::Section && !prog.procs[p].statements) continue;
    f.unreachable.push_back(uint16_t(p));
  }
  return f;
}

}  // namespace vetaid::cobol
