// The outputs of vetaid-cobol made from a program's scan and the results
// read back from vetaid.dll.
#include <algorithm>
#include <cstdio>
#include <set>

#include "cli/cobol/results.h"

namespace vetaid::cobol {

namespace {

std::string base_name(const std::string& path) {
  size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? path : path.substr(k + 1);
}

// "123", or "MEMBER.cpy:12" for a line of a copy member.
std::string line_of(const ScanResult& scan, uint16_t file, uint32_t line) {
  if (line == 0) return "-";
  if (file == 0 || file >= scan.files.size()) return std::to_string(line);
  return base_name(scan.files[file]) + ":" + std::to_string(line);
}

// The default case covers labels and the tail, whose names the scanner already wrote out in full,
// such as "ENTRY 'X'" or "(end of program)". A number past the table comes back as "#n", so
// callers may pass any number they read from the results.
std::string proc_name(const Program& prog, uint32_t p) {
  if (p >= prog.procs.size()) return "#" + std::to_string(p);
  const Procedure& pr = prog.procs[p];
  switch (pr.kind) {
    case ProcKind::Section: return pr.name + " SECTION";
    case ProcKind::Paragraph: return pr.name.empty() ? std::string("(unnamed paragraph)") : pr.name;
    default: return pr.name;
  }
}

std::string proc_at(const ScanResult& scan, const Program& prog, uint32_t p) {
  std::string s = proc_name(prog, p);
  if (p < prog.procs.size() && prog.procs[p].line) s += " (" + line_of(scan, prog.procs[p].file, prog.procs[p].line) + ")";
  return s;
}

// entryPerform runs parallel to prog.entries: element i is the range number of entry point i.
// Returns null for a range that comes from a PERFORM, and callers use that as the test for the two
// sorts. If two entries share a range the first one wins. The pointer refers into prog.entries.
const EntryPoint* entry_of_range(const Program& prog, const Results& res, uint32_t k) {
  for (size_t i = 0; i < prog.entries.size() && i < res.entryPerform.size(); ++i)
    if (res.entryPerform[i] == k) return &prog.entries[i];
  return nullptr;
}

std::string range_name(const Program& prog, const Results& res, uint32_t k) {
  if (k >= res.ranges.size()) return "#" + std::to_string(k);
  const RangeResult& r = res.ranges[k];
  if (!r.hasPair) return "(unused number)";
  // An entry point's range runs from its procedure to the end-of-program tail, so it is named
  // after the entry, not as start THRU end. The scanner puts the program start first in
  // prog.entries, with an empty name.
  if (const EntryPoint* e = entry_of_range(prog, res, k))
    return e->name.empty() ? "program start at " + proc_name(prog, r.start) : "ENTRY '" + e->name + "'";
  if (r.start == r.end) return proc_name(prog, r.start);
  return proc_name(prog, r.start) + " THRU " + proc_name(prog, r.end);
}

// The procedures a PERFORM start THRU end names: start up to the last
// procedure of end.
bool in_span(const Program& prog, const RangeResult& r, uint32_t p) {
  // lastProc takes in what lies inside end. For a section numbered 4 with paragraphs 5 and 6,
  // PERFORM of the section has start = end = 4, but lastProc is 6, so 4, 5 and 6 are in the span
  // and 7 is not.
  uint32_t last = r.end < prog.procs.size() ? prog.procs[r.end].lastProc : r.end;
  // 0xFFFF is what the scanner stores for an ENTRY label, which has no extent of its own. Without
  // this fallback the span would reach to the end of the program.
  if (last == 0xFFFF || last < r.end) last = r.end;
  return p >= r.start && p <= last;
}

// Matches the exact pair, so PERFORM A and PERFORM A THRU B are kept apart. Lines keep the order
// of prog.performs, and a line number is listed once however often it repeats.
std::vector<uint32_t> perform_lines(const Program& prog, uint16_t s, uint16_t e) {
  std::vector<uint32_t> lines;
  for (const PerformRef& pr : prog.performs)
    if (pr.start == s && pr.end == e && std::find(lines.begin(), lines.end(), pr.line) == lines.end())
      lines.push_back(pr.line);
  return lines;
}

// One GO TO seen from one range. go points into prog.gotos, so the list must not outlive prog or a
// change to that vector.
struct Outside {
  uint32_t range;
  const GotoRef* go;
};

// Pairs each reached PERFORM range with the GO TOs, those set by ALTER included, that start in its
// body and land outside its span. With a span of 4 to 6, a GO TO from 5 to 9 is recorded and one
// to 6 is not. A GO TO in the bodies of two ranges can appear twice, so the result counts pairs,
// not statements.
std::vector<Outside> gotos_outside(const Program& prog, const Results& res) {
  std::vector<Outside> out;
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    // Entry ranges are skipped because they stand for a whole run of the program, not for a
    // PERFORM that expects control back at the end of its span.
    if (!r.processed || !r.hasPair || entry_of_range(prog, res, k)) continue;
    std::set<uint16_t> body(r.body.begin(), r.body.end());
    for (const GotoRef& g : prog.gotos)
      if (body.count(g.from) && !in_span(prog, r, g.target)) out.push_back({k, &g});
  }
  return out;
}

// A procedure no range reaches. A section header without statements of
// its own is left out: only a fall into it or a PERFORM or GO TO of the
// section reaches it, and there is no code in it to miss.
bool unreached(const Program& prog, const Results& res, uint32_t p) {
  // Neither index is checked here: p must be below both res.procs.size() and prog.procs.size(),
  // which the callers' loop conditions ensure.
  if (res.procs[p].flags & PF_REACHED) return false;
  return !(prog.procs[p].kind == ProcKind::Section && !prog.procs[p].statements);
}

// Three-valued: callers pass -1, or whatever else is neither 0 nor 1, for an answer that is not
// known.
const char* yes_no(int v) { return v == 1 ? "yes" : v == 0 ? "no" : "unknown"; }

}  // namespace

std::string json_string(const std::string& s) {
  std::string o = "\"";
  // The unsigned type matters: as a negative char, byte 0xE9 would be widened with its sign and
  // print as ffffffe9 instead of 00e9.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // The escape takes six characters and its terminator, seven bytes in all. Each byte outside
      // printable ASCII is escaped on its own, so the output is plain ASCII whatever the source's
      // encoding.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

Figures report_figures(const Program& prog, const Results& res) {
  Figures f;
  f.procs = prog.realProcs;
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.hasPair) continue;
    ++f.ranges;
    if (r.processed) ++f.processed;
    if (r.processed && r.canExit == 1) ++f.canExit;
    // A range whose rangeNo is its own number and whose memberCount is above 0 leads a group, so
    // counting leaders counts each group once.
    if (r.processed && r.rangeNo == k && r.memberCount > 0) ++f.groups;
  }
  f.recursive = uint32_t(res.components.size());
  for (uint32_t p = 0; p < prog.realProcs && p < res.procs.size(); ++p)
    if (unreached(prog, res, p)) ++f.unreachable;
  f.outside = uint32_t(gotos_outside(prog, res).size());
  return f;
}

std::string report_line(const Program& prog, const Results& res) {
  Figures f = report_figures(prog, res);
  // The scanner keeps at most 63 bytes of a name; with 100 bytes of fixed text and eight numbers
  // of up to 10 digits that makes 243, which fits. snprintf would cut off anything longer.
  char b[256];
  std::snprintf(b, sizeof b,
                "%s: %u procedures, %u ranges (%u reached), %u groups, %u recursive, %u can exit, %u unreachable, "
                "%u GO TO out of range",
                prog.name.c_str(), f.procs, f.ranges, f.processed, f.groups, f.recursive, f.canExit, f.unreachable,
                f.outside);
  return b;
}

std::string report_text(const ScanResult& scan, const Program& prog, const Results& res) {
  std::string o;
  Figures f = report_figures(prog, res);
  // An ENTRY opens a procedure of its own, so sections, paragraphs and labels together add up to
  // realProcs. The tail procedures lie beyond realProcs and are not counted.
  uint32_t sections = 0, paras = 0, labels = 0;
  for (uint32_t p = 0; p < prog.realProcs; ++p) {
    ProcKind k = prog.procs[p].kind;
    if (k == ProcKind::Section) ++sections;
    else if (k == ProcKind::Paragraph) ++paras;
    else if (k == ProcKind::Label) ++labels;
  }
  o += "PROGRAM " + prog.name + "  (" + cobol_where(scan, prog.file, prog.line) + ")\n";
  o += "  " + std::to_string(f.procs) + " procedures (" + std::to_string(sections) + " sections, " +
       std::to_string(paras) + " paragraphs, " + std::to_string(labels) + " entry labels); " +
       std::to_string(f.ranges) + " PERFORM ranges, " + std::to_string(f.processed) +
       " reached from an entry point; overlapping ranges: " + (res.result ? "yes" : "no") + "\n";

  o += "\nEntry points\n";
  for (size_t i = 0; i < prog.entries.size() && i < res.entryPerform.size(); ++i) {
    const EntryPoint& e = prog.entries[i];
    uint16_t k = res.entryPerform[i];
    int ex = k < res.ranges.size() ? res.ranges[k].canExit : -1;
    o += "  " + (e.name.empty() ? "program start at " + proc_at(scan, prog, e.proc)
                                : "ENTRY '" + e.name + "' (" + line_of(scan, e.file, e.line) + ")") +
         ": range #" + std::to_string(k) +
         (i < res.entryIsolated.size() && res.entryIsolated[i] ? ", isolated" : ", shares procedures") +
         ", can exit: " + yes_no(ex) + "\n";
  }

  o += "\nPERFORM ranges (* = reached outside the range's own THRU span, by GO TO or falling through)\n";
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.hasPair) continue;
    o += "  #" + std::to_string(k) + " " + range_name(prog, res, k);
    if (!entry_of_range(prog, res, k)) {
      std::vector<uint32_t> lines = perform_lines(prog, r.start, r.end);
      if (!lines.empty()) {
        o += "  (PERFORM at line";
        if (lines.size() > 1) o += "s";
        // At most six lines are shown: eight PERFORMs give six numbers and then "...".
        size_t shown = std::min<size_t>(lines.size(), 6);
        for (size_t i = 0; i < shown; ++i) o += (i ? ", " : " ") + std::to_string(lines[i]);
        if (lines.size() > shown) o += ", ...";
        o += ")";
      }
    }
    if (!r.processed) {
      o += "\n      not reached from any entry point\n";
      continue;
    }
    o += "\n      can exit the program: " + std::string(yes_no(r.canExit));
    if (r.rangeNo != k) o += "; in the group of #" + std::to_string(r.rangeNo) + " (member " + std::to_string(r.start_idx) + ")";
    else if (r.memberCount > 0) o += "; leads a group of " + std::to_string(r.memberCount) + " ranges";
    o += "\n      procedures:";
    // Sorted in a copy so that the body reads in source order here, while the results keep the
    // order they came in, which report_json_extra() writes out.
    std::vector<uint16_t> body = r.body;
    std::sort(body.begin(), body.end());
    // The heading "procedures:" with its indent is 17 characters wide, and wrapped lines are
    // indented by the same 17, so names line up. An item at column 95 with 5 characters gives 95 +
    // 5 + 1 = 101, over 100, and wraps. An item too long for a line is still written whole.
    size_t col = 18;
    for (size_t i = 0; i < body.size(); ++i) {
      std::string item = proc_name(prog, body[i]);
      if (!in_span(prog, r, body[i]) && !entry_of_range(prog, res, k)) item += "*";
      if (i + 1 < body.size()) item += ",";
      if (col + item.size() + 1 > 100) {
        o += "\n                 ";
        col = 17;
      }
      o += " " + item;
      col += item.size() + 1;
    }
    o += "\n";
  }

  o += "\nGroups of overlapping ranges\n";
  bool any = false;
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.processed || r.rangeNo != k || r.memberCount == 0) continue;
    any = true;
    o += "  group #" + std::to_string(k) + ":";
    for (uint32_t m = 0; m < res.ranges.size(); ++m)
      if (res.ranges[m].processed && res.ranges[m].rangeNo == k && (m == k || res.ranges[m].memberCount == 1))
        o += " #" + std::to_string(m) + " " + range_name(prog, res, m) + ";";
    o += " " + std::to_string(r.procList.size()) + " procedures, can exit: " + yes_no(r.canExit) + "\n";
  }
  if (!any) o += "  none\n";

  o += "\nRecursive ranges (performing one another)\n";
  // Without a graph the component list is empty too, so this test must come first, or "none" would
  // claim something that was not found out.
  if (!res.hasGraph) o += "  not known: this vetaid.dll has no perform graph\n";
  else if (res.components.empty()) o += "  none\n";
  for (const Component& c : res.components) {
    o += "  component " + std::to_string(c.node) + ":";
    for (uint32_t m : c.members) o += " #" + std::to_string(m) + " " + range_name(prog, res, m) + ";";
    // 0xFF in goback stands for no answer and becomes -1, which yes_no() prints as "unknown".
    int ex = c.node < res.goback.size() && res.goback[c.node] != 0xFF ? res.goback[c.node] : -1;
    o += " can exit: " + std::string(yes_no(ex)) + "\n";
  }

  o += "\nProcedures no entry point reaches (section headers without statements left out)\n";
  any = false;
  for (uint32_t p = 0; p < prog.realProcs && p < res.procs.size(); ++p) {
    if (!unreached(prog, res, p)) continue;
    any = true;
    o += "  " + proc_at(scan, prog, p) + "\n";
  }
  if (!any) o += "  none\n";

  o += "\nGO TO targets outside their range\n";
  std::vector<Outside> outs = gotos_outside(prog, res);
  for (const Outside& x : outs)
    o += "  " + std::string(x.go->altered ? "ALTER ... TO PROCEED TO " : "GO TO ") + proc_name(prog, x.go->target) +
         " (line " + line_of(scan, x.go->file, x.go->line) + ", in " + proc_name(prog, x.go->from) + ") leaves #" +
         std::to_string(x.range) + " " + range_name(prog, res, x.range) + "\n";
  if (outs.empty()) o += "  none\n";
  return o;
}

// Draws each recursive component as a cluster, then the remaining reached ranges, then the arrows.
// A range merged into another's group gets no node in the second step, since the group's leader
// stands for it.
std::string report_dot(const ScanResult& scan, const Program& prog, const Results& res) {
  (void)scan;
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '"' || c == '\\') o += '\\';
      o += c;
    }
    return o;
  };
  std::string o = "digraph " + json_string(prog.name) + " {\n";
  o += "  label=" + json_string("perform graph of " + prog.name + " (doubled border: can exit the program)") + ";\n";
  o += "  node [shape=box, fontname=\"Helvetica\"];\n";
  // Collected first so that the loop over all ranges leaves out nodes already declared inside a
  // cluster.
  std::set<uint32_t> members;
  for (const Component& c : res.components) members.insert(c.members.begin(), c.members.end());
  // Indexes res.ranges without a check, so the caller must make sure that k is in range.
  auto node = [&](uint32_t k) {
    std::string label = "#" + std::to_string(k) + " " + range_name(prog, res, k);
    const RangeResult& r = res.ranges[k];
    std::string attrs = "label=\"" + esc(label) + "\"";
    if (r.canExit == 1) attrs += ", peripheries=2, color=firebrick";
    return "r" + std::to_string(k) + " [" + attrs + "];\n";
  };
  o += "  entry [shape=ellipse, label=\"entry points\"];\n";
  for (const Component& c : res.components) {
    // Graphviz draws a frame only around subgraphs whose name begins with "cluster", so the prefix
    // must stay.
    o += "  subgraph cluster_" + std::to_string(c.node) + " {\n    label=\"recursive component " +
         std::to_string(c.node) + "\";\n    style=dashed;\n";
    for (uint32_t m : c.members)
      if (m < res.ranges.size()) o += "    " + node(m);
    o += "  }\n";
  }
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    if (!r.processed || r.rangeNo != k || members.count(k)) continue;
    o += "  " + node(k);
  }
  std::set<uint16_t> seen;
  for (uint16_t k : res.entryPerform) {
    // The arrow goes to the group's leader. If entry ranges 3 and 5 both have rangeNo 3, seen lets
    // one arrow through, entry -> r3.
    uint16_t d = k < res.ranges.size() ? res.ranges[k].rangeNo : k;
    if (seen.insert(d).second) o += "  entry -> r" + std::to_string(d) + ";\n";
  }
  for (const auto& e : res.edges) o += "  r" + std::to_string(e.first) + " -> r" + std::to_string(e.second) + ";\n";
  o += "}\n";
  return o;
}

// Returns a fragment, not a whole document: it starts with a comma and leaves the object open, so
// the caller must already have written a member and must add the closing brace.
std::string report_json_extra(const ScanResult& scan, const Program& prog, const Results& res) {
  std::string o;
  o += ",\n\"file\": " + json_string(scan.files.empty() ? std::string() : scan.files[0]);
  o += ",\n\"program\": " + json_string(prog.name);
  o += ",\n\"line\": " + std::to_string(prog.line);
  o += ",\n\"procNames\": [";
  // Goes through prog.procs, tail included, and not just realProcs: the position in procNames is
  // the procedure number, and an entry range's end is the number of the first tail procedure.
  for (size_t p = 0; p < prog.procs.size(); ++p) {
    const Procedure& pr = prog.procs[p];
    // Indexed by the value of kind, so the strings must stay in the order of ProcKind, and a new
    // kind needs its string here.
    static const char* const kinds[] = {"section", "paragraph", "label", "end"};
    o += std::string(p ? "," : "") + "\n  {\"name\": " + json_string(proc_name(prog, uint32_t(p))) +
         ", \"kind\": \"" + kinds[int(pr.kind)] + "\", \"file\": " +
         json_string(pr.file < scan.files.size() ? scan.files[pr.file] : std::string()) +
         ", \"line\": " + std::to_string(pr.line) + "}";
  }
  o += "]";
  o += ",\n\"rangeNames\": [";
  // Unused numbers get an object too, with only a name, because the position in rangeNames is the
  // range number that component members refer to.
  for (uint32_t k = 0; k < res.ranges.size(); ++k) {
    const RangeResult& r = res.ranges[k];
    o += std::string(k ? "," : "") + "\n  {\"name\": " + json_string(range_name(prog, res, k));
    if (r.hasPair) {
      o += ", \"start\": " + std::to_string(r.start) + ", \"end\": " + std::to_string(r.end) + ", \"lines\": [";
      std::vector<uint32_t> lines = perform_lines(prog, r.start, r.end);
      for (size_t i = 0; i < lines.size(); ++i) o += (i ? ", " : "") + std::to_string(lines[i]);
      o += "], \"body\": [";
      for (size_t i = 0; i < r.body.size(); ++i) o += (i ? ", " : "") + std::to_string(r.body[i]);
      o += "]";
    }
    o += "}";
  }
  o += "]";
  o += ",\n\"components\": [";
  for (size_t i = 0; i < res.components.size(); ++i) {
    o += std::string(i ? ", " : "") + "{\"node\": " + std::to_string(res.components[i].node) + ", \"members\": [";
    for (size_t j = 0; j < res.components[i].members.size(); ++j)
      o += (j ? ", " : "") + std::to_string(res.components[i].members[j]);
    o += "]}";
  }
  o += "]";
  return o;
}

}  // namespace vetaid::cobol
