// The readable report of one program: a section per kind of fact, then the
// findings. What the library tells the compiler (its groups of overlapping
// ranges, the components of its perform graph and their conservative
// answers) is shown only in the compiler's view, where each is explained.
#include <algorithm>

#include "cli/cobol/out/report.h"
#include "cli/cobol/out/report_parts.h"

namespace vetaid::cobol {

namespace {

using report::line_of;
using report::proc_at;
using report::yes_no;

struct Doc {
  const ScanResult& scan;
  const Program& prog;
  const Results& res;
  const Facts& f;
  bool compiler;  // --compiler-view
  std::string o;
  std::vector<uint32_t> declarative;  // per range: the scanner's record of its USE, or FACT_NONE
};

std::string rname(const Doc& d, uint32_t k) { return facts_range_name(d.prog, d.res, k); }

// Whether two ranges that entry points reach hold a procedure in common,
// by their own procedures (the library answers for its groups, which a
// range joins by what the compiler must assume).
bool ranges_overlap(const Doc& d) {
  std::vector<uint8_t> held(d.prog.procs.size(), 0);
  for (const RangeFacts& r : d.f.ranges) {
    if (!r.used) continue;
    for (uint16_t p : r.own)
      if (p < held.size() && held[p]++) return true;
  }
  return false;
}

void head(Doc& d) {
  Figures fg = report_figures(d.prog, d.res, d.f, {});
  uint32_t sections = 0, paras = 0, labels = 0;
  for (uint32_t p = 0; p < d.prog.realProcs; ++p) {
    ProcKind k = d.prog.procs[p].kind;
    if (k == ProcKind::Section) ++sections;
    else if (k == ProcKind::Paragraph) ++paras;
    else if (k == ProcKind::Label) ++labels;
  }
  d.o += "PROGRAM " + d.prog.name + "  (" + cobol_where(d.scan, d.prog.file, d.prog.line) + ")\n";
  d.o += "  " + std::to_string(fg.procs) + " procedures (" + std::to_string(sections) + " sections, " +
         std::to_string(paras) + " paragraphs, " + std::to_string(labels) + " entry labels); " +
         std::to_string(fg.ranges) + " PERFORM ranges, " + std::to_string(fg.processed) +
         " reached from an entry point; overlapping ranges: " + yes_no(ranges_overlap(d)) +
         (d.compiler && bool(d.res.result) != ranges_overlap(d)
              ? std::string(" (the compiler is told ") + yes_no(d.res.result != 0) + ")"
              : std::string()) +
         "\n";
}

// "yes" or "no" for the range itself; in the compiler's view also the
// library's answer where it differs: the compiler gets one answer for a
// whole group of overlapping ranges or a whole recursive component, so a
// range that cannot end the program may be told it can.
std::string can_end(const Doc& d, uint32_t k) {
  int told = k < d.res.ranges.size() ? d.res.ranges[k].canExit : -1;
  int mine = d.f.ranges[k].canEnd ? 1 : 0;
  std::string s = yes_no(mine);
  if (d.compiler && told != mine)
    s += std::string(" (the compiler is told ") + yes_no(told) + ", its group's or component's answer)";
  return s;
}

// Whether the library found the entry's range alone or sharing
// procedures with performed ranges (the compiler's view).
std::string isolation(const Doc& d, size_t i) {
  bool alone = i < d.res.entryIsolated.size() && d.res.entryIsolated[i];
  return alone ? ", isolated (shares no procedure with a performed range)"
               : ", shares procedures with performed ranges";
}

void entries(Doc& d) {
  d.o += "\nEntry points\n";
  for (size_t i = 0; i < d.prog.entries.size() && i < d.res.entryPerform.size(); ++i) {
    const EntryPoint& e = d.prog.entries[i];
    uint16_t k = d.res.entryPerform[i];
    d.o += "  " + (e.name.empty() ? "program start at " + proc_at(d.scan, d.prog, e.proc)
                                  : "ENTRY '" + e.name + "' (" + line_of(d.scan, e.file, e.line) + ")") +
           ": range #" + std::to_string(k) + (d.compiler ? isolation(d, i) : std::string()) +
           ", can end the program: " + (k < d.f.ranges.size() ? can_end(d, k) : "unknown") + "\n";
  }
}

std::string perform_note(const Doc& d, uint32_t k) {
  const RangeFacts& r = d.f.ranges[k];
  if (r.entry) return "";
  if (d.declarative[k] != FACT_NONE) {
    const PerformRef& pr = d.prog.performs[d.declarative[k]];
    return "  (declarative: USE at line " + line_of(d.scan, pr.file, pr.line) + ")";
  }
  std::vector<uint32_t> lines = report::perform_lines(d.prog, d.f, k);
  if (lines.empty()) return "";
  std::string s = lines.size() > 1 ? "  (PERFORM at lines" : "  (PERFORM at line";
  size_t shown = std::min<size_t>(lines.size(), 6);
  for (size_t i = 0; i < shown; ++i) s += (i ? ", " : " ") + std::to_string(lines[i]);
  return s + (lines.size() > shown ? ", ...)" : ")");
}

// A cut range lists this many of the procedures it reaches past its span.
constexpr size_t kPastShown = 32;

void range_procs(Doc& d, uint32_t k) {
  const RangeFacts& r = d.f.ranges[k];
  // The procedures shown: all of them, or of a cut range those in its span
  // and the first past it.
  std::vector<std::string> items;
  size_t past = 0, hidden = 0;
  for (uint16_t p : r.own) {
    bool out = !r.entry && !r.backwards && !facts_in_span(r, p);
    if (out && r.cut && past++ >= kPastShown) {
      ++hidden;
      continue;
    }
    items.push_back(facts_proc_name(d.prog, p) + (out ? "*" : ""));
  }
  if (hidden) items.push_back("and " + std::to_string(hidden) + " more*");
  d.o += "      procedures:";
  size_t col = 18;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string item = items[i] + (i + 1 < items.size() ? "," : "");
    if (col + item.size() + 1 > 100) {
      d.o += "\n                 ";
      col = 17;
    }
    d.o += " " + item;
    col += item.size() + 1;
  }
  d.o += "\n";
  if (r.cut)
    d.o += "      its paths run on past its span; they were followed for " + std::to_string(FACT_PAST_LIMIT) +
           " procedures there, and the range is taken to return\n";
}

void ranges(Doc& d) {
  d.o += "\nPERFORM ranges (* = reached outside the range's own THRU span, by GO TO or falling through)\n";
  for (uint32_t k = 0; k < d.res.ranges.size(); ++k) {
    const RangeResult& r = d.res.ranges[k];
    if (!r.hasPair) continue;
    d.o += "  #" + std::to_string(k) + " " + rname(d, k) + perform_note(d, k) + "\n";
    if (!r.processed) {
      d.o += "      not reached from any entry point\n";
      continue;
    }
    const RangeFacts& rf = d.f.ranges[k];
    d.o += "      can end the program: " + can_end(d, k);
    if (rf.backwards) d.o += "; THRU end before start";
    else if (!rf.entry && !rf.returns) d.o += "; never returns";
    if (d.compiler && r.rangeNo != k)
      d.o += "; in the overlap group of #" + std::to_string(r.rangeNo) + " (member " + std::to_string(r.start_idx) + ")";
    else if (d.compiler && r.memberCount > 0)
      d.o += "; leads an overlap group of " + std::to_string(r.memberCount) + " ranges";
    d.o += "\n";
    range_procs(d, k);
  }
}

void groups(Doc& d) {
  d.o += "\nGroups of overlapping ranges, as the compiler is told (ranges that share procedures are analysed\n"
         "together; each member gets the group's answer)\n";
  bool any = false;
  for (uint32_t k = 0; k < d.res.ranges.size(); ++k) {
    const RangeResult& r = d.res.ranges[k];
    if (!r.processed || r.rangeNo != k || r.memberCount == 0) continue;
    any = true;
    d.o += "  group #" + std::to_string(k) + ":";
    for (uint32_t m = 0; m < d.res.ranges.size(); ++m)
      if (d.res.ranges[m].processed && d.res.ranges[m].rangeNo == k && (m == k || d.res.ranges[m].memberCount == 1))
        d.o += " #" + std::to_string(m) + " " + rname(d, m) + ";";
    d.o += " " + std::to_string(r.procList.size()) + " procedures, can exit: " + yes_no(r.canExit) + "\n";
  }
  if (!any) d.o += "  none\n";
}

void recursion(Doc& d) {
  d.o += "\nRecursive ranges (performing one another)\n";
  for (const Cycle& c : d.f.cycles) {
    d.o += " ";
    for (uint32_t k : c.ranges) d.o += " #" + std::to_string(k) + " " + rname(d, k) + ";";
    d.o += " PERFORM at line" + std::string(c.performs.size() > 1 ? "s" : "");
    for (size_t i = 0; i < c.performs.size(); ++i)
      d.o += (i ? ", " : " ") + line_of(d.scan, d.prog.performs[c.performs[i]].file, d.prog.performs[c.performs[i]].line);
    d.o += "\n";
  }
  if (d.f.cycles.empty()) d.o += "  none\n";
  if (!d.compiler) return;
  // A component is a node of the library's perform graph: the ranges and
  // groups are its first nodes, so its number may exceed the ranges'.
  if (!d.res.components.empty())
    d.o += "  as the compiler is told: nodes of the perform graph (numbered after the ranges and groups) that\n"
           "  merge ranges performing one another; each member gets the node's answer\n";
  if (!d.res.hasGraph) d.o += "  the compiler is told: not known (this vetaid.dll has no perform graph)\n";
  for (const Component& c : d.res.components) {
    d.o += "  graph node " + std::to_string(c.node) + ":";
    for (uint32_t m : c.members) d.o += " #" + std::to_string(m) + " " + rname(d, m) + ";";
    int ex = c.node < d.res.goback.size() && d.res.goback[c.node] != 0xFF ? d.res.goback[c.node] : -1;
    d.o += " can exit: " + std::string(yes_no(ex)) + "\n";
  }
}

void unreached_and_escapes(Doc& d) {
  d.o += "\nProcedures no entry point reaches (section headers without statements left out)\n";
  for (uint16_t p : d.f.unreachable) d.o += "  " + proc_at(d.scan, d.prog, p) + "\n";
  if (d.f.unreachable.empty()) d.o += "  none\n";
  d.o += "\nGO TO targets outside their range\n";
  std::vector<report::Escape> outs = report::escapes(d.f);
  for (const report::Escape& x : outs) {
    const GotoRef& g = d.prog.gotos[x.go];
    // A handler's transfer is no GO TO in the source: say what makes it.
    std::string what = g.altered                      ? "ALTER ... TO PROCEED TO "
                       : g.via == GotoVia::Statement ? "GO TO "
                                                     : "EXEC " + g.command + " may transfer to ";
    d.o += "  " + what + facts_proc_name(d.prog, g.target) + " (line " + line_of(d.scan, g.file, g.line) + ", in " +
           facts_proc_name(d.prog, g.from) + ") leaves";
    for (size_t i = 0; i < x.ranges.size(); ++i)
      d.o += (i ? ", #" : " #") + std::to_string(x.ranges[i]) + " " + rname(d, x.ranges[i]);
    d.o += "\n";
  }
  if (outs.empty()) d.o += "  none\n";
}

}  // namespace

std::string report_text(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                        const std::vector<Finding>& findings, bool compilerView) {
  Doc d{scan, prog, res, facts, compilerView, {}, std::vector<uint32_t>(facts.ranges.size(), FACT_NONE)};
  for (uint32_t i = 0; i < prog.performs.size() && i < facts.performRange.size(); ++i) {
    uint32_t k = facts.performRange[i];
    if (k < d.declarative.size() && d.declarative[k] == FACT_NONE && facts_is_declarative(prog, prog.performs[i]))
      d.declarative[k] = i;
  }
  head(d);
  entries(d);
  ranges(d);
  if (compilerView) groups(d);
  recursion(d);
  unreached_and_escapes(d);
  d.o += "\nFindings\n";
  for (const Finding& f : findings) d.o += findings_gcc_line(scan, f) + "\n";
  if (findings.empty()) d.o += "  none\n";
  return d.o;
}

}  // namespace vetaid::cobol
