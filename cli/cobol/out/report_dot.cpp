// The graph of ranges in Graphviz DOT: a node per range, an edge per
// PERFORM, GO TOs that leave a range dashed, recursive parts and groups of
// overlapping ranges as clusters.
#include <map>
#include <set>

#include "cli/cobol/out/report.h"
#include "cli/cobol/out/report_parts.h"

namespace vetaid::cobol {

namespace {

// Builds one DOT digraph as a string, in passes: range nodes inside their clusters, PERFORM edges,
// GO TO targets with dashed edges, and last a note listing unreached procedures. Node names are
// "r" plus a range index or "p" plus a procedure index, so the two numberings cannot collide.
// Labels made from program data go through q for quoting.
std::string q(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    // A real newline becomes the two characters \n, which Graphviz draws as a line break; callers
    // can therefore put plain newlines in label text.
    if (c == '\n') o += "\\n";
    else o += c;
  }
  return o + "\"";
}

std::string node(const ScanResult& scan, const Program& prog, const Results& res, const Facts& f, uint32_t k) {
  const RangeFacts& r = f.ranges[k];
  std::string label = "#" + std::to_string(k) + " ";
  if (r.entry) label += facts_range_name(prog, res, k) + "\n" + report::proc_at(scan, prog, r.start);
  else if (r.start == r.end) label += report::proc_at(scan, prog, r.start);
  else label += report::proc_at(scan, prog, r.start) + "\nTHRU " + report::proc_at(scan, prog, r.end);
  std::string a = "r" + std::to_string(k) + " [label=" + q(label);
  if (r.canEnd) a += ", peripheries=2, color=firebrick";
  if (r.entry) a += ", style=rounded";
  return a + "];\n";
}

}  // namespace

std::string report_dot(const ScanResult& scan, const Program& prog, const Results& res, const Facts& f) {
  std::string o = "digraph " + q(prog.name) + " {\n  rankdir=LR;\n";
  o += "  label=" + q("ranges of " + prog.name + " (doubled border: can end the program; dashed: GO TO out of a range)") + ";\n";
  o += "  node [shape=box, fontname=\"Helvetica\", fontsize=10];\n  edge [fontname=\"Helvetica\", fontsize=9];\n";
  // A range in a recursive part is drawn there; the others with their group.
  std::map<uint32_t, std::vector<uint32_t>> groups;
  // Ranges are keyed by rangeNo: 3 and 5 with rangeNo 3 give groups[3] = {3, 5}. Those in a cycle
  // are held back so that they are not drawn a second time here.
  for (uint32_t k = 0; k < f.ranges.size(); ++k)
    if (f.ranges[k].used && f.ranges[k].cycle == FACT_NONE) groups[res.ranges[k].rangeNo].push_back(k);
  for (uint32_t c = 0; c < f.cycles.size(); ++c) {
    // Graphviz draws a box around a subgraph only when its name starts with "cluster", so the
    // prefix must stay.
    o += "  subgraph cluster_recursive_" + std::to_string(c) + " {\n    label=\"recursive\";\n    style=dashed;\n    color=firebrick;\n";
    for (uint32_t k : f.cycles[c].ranges) o += "    " + node(scan, prog, res, f, k);
    o += "  }\n";
  }
  for (const auto& [lead, ks] : groups) {
    const RangeResult& l = res.ranges[lead];
    // The box needs at least two ranges left after the recursive ones were taken out; a lone range
    // is drawn plain.
    bool group = lead < res.ranges.size() && l.memberCount > 0 && ks.size() > 1;
    if (group) o += "  subgraph cluster_group_" + std::to_string(lead) + " {\n    label=\"overlapping group #" + std::to_string(lead) + "\";\n    style=dotted;\n";
    for (uint32_t k : ks) o += std::string(group ? "    " : "  ") + node(scan, prog, res, f, k);
    if (group) o += "  }\n";
  }
  // Each PERFORM gets its own edge, so two statements performing the same range give two parallel
  // edges with their own lines. One with no range (FACT_NONE) has no node to point at and is
  // skipped.
  for (uint32_t k = 0; k < f.ranges.size(); ++k)
    for (uint32_t i : f.ranges[k].performs)
      if (f.performRange[i] != FACT_NONE)
        o += "  r" + std::to_string(k) + " -> r" + std::to_string(f.performRange[i]) + " [label=" +
             q(report::line_of(scan, prog.performs[i].file, prog.performs[i].line)) + "];\n";
  std::set<uint16_t> targets;
  for (const report::Escape& e : report::escapes(f)) {
    const GotoRef& g = prog.gotos[e.go];
    // The target node is written once even when several GO TOs share it, while the edges below are
    // written per GO TO and per range left.
    if (targets.insert(g.target).second)
      o += "  p" + std::to_string(g.target) + " [shape=plaintext, label=" + q(report::proc_at(scan, prog, g.target)) + "];\n";
    for (uint32_t k : e.ranges)
      o += "  r" + std::to_string(k) + " -> p" + std::to_string(g.target) + " [style=dashed, label=" +
           q("GO TO " + report::line_of(scan, g.file, g.line)) + "];\n";
  }
  if (!f.unreachable.empty()) {
    std::string text = "not reached:";
    for (uint16_t p : f.unreachable) text += "\n" + report::proc_at(scan, prog, p);
    o += "  unreachable [shape=note, style=filled, fillcolor=lightgrey, color=grey, label=" + q(text) + "];\n";
  }
  return o + "}\n";
}

}  // namespace vetaid::cobol
