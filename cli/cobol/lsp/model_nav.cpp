// Navigation over a document's procedures: the name under the cursor, its
// definition, its references and the hover text.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/cobol/lsp/model.h"
#include "cli/cobol/lsp/model_parts.h"

namespace vetaid::lsp {

using cobol::ProcKind;
using cobol::Program;

namespace {

// The program a line of file `file` belongs to.
int program_at(const Model& m, uint16_t file, uint32_t line1) {
  int best = -1;
  for (size_t i = 0; i < m.scan.programs.size(); ++i) {
    const Program& prog = m.scan.programs[i];
    if (file == 0) {
      if (prog.file == 0 && prog.line <= line1) best = int(i);
    } else {
      for (const cobol::Procedure& q : prog.procs)
        if (q.file == file) return int(i);
      for (const cobol::PerformRef& r : prog.performs)
        if (r.file == file) return int(i);
      for (const cobol::GotoRef& r : prog.gotos)
        if (r.file == file) return int(i);
    }
  }
  return best;
}

const RangeFact* range_fact(const Model& m, int program, uint16_t start, uint16_t end) {
  if (!m.analysed || program < 0 || size_t(program) >= m.facts.size()) return nullptr;
  for (const RangeFact& r : m.facts[program].ranges)
    if (r.start == start && r.end == end) return &r;
  return nullptr;
}

std::string where(const Model& m, uint16_t file, uint32_t line) {
  std::string s = "line " + std::to_string(line);
  if (file != 0 && file < m.scan.files.size()) {
    const std::string& f = m.scan.files[file];
    size_t k = f.find_last_of('/');
    s = (k == std::string::npos ? f : f.substr(k + 1)) + ":" + std::to_string(line);
  }
  return s;
}

// The upper-cased word of file `file` at or just before `pos`; false when
// there is none.
bool word_at(const Model& m, uint16_t file, Position pos, std::string& w) {
  size_t from, to;
  if (!line_bytes(m, file, pos.line, from, to)) return false;
  const std::string& t = m.texts[file];
  size_t at = text_offset(t, m.lineStarts[file], pos);
  if (at > to) return false;
  if ((at == to || !word_char(t[at])) && at > from && word_char(t[at - 1])) --at;
  if (at >= to || !word_char(t[at])) return false;
  size_t a = at, b = at;
  while (a > from && word_char(t[a - 1])) --a;
  while (b < to && word_char(t[b])) ++b;
  w = upper(t.substr(a, b - a));
  return true;
}

// Whether procedure `p` of `prog` is named `w`.
bool proc_named(const Program& prog, uint16_t p, const std::string& w) {
  return p < prog.procs.size() && prog.procs[p].name == w;
}

// A qualifier (PARA OF SECT) names the section of the target: whether `w`
// is the name of the section `s` of procedure `p`.
bool section_named(const Program& prog, uint16_t p, const std::string& w, uint16_t& s) {
  if (p >= prog.procs.size()) return false;
  s = prog.procs[p].section;
  return s != NONE && s < prog.procs.size() && prog.procs[s].name == w;
}

// The procedure `w` names in a PERFORM, GO TO or procedure header on line
// `line1` of file `file` of program `prog`.
bool hit_in_program(const Program& prog, uint16_t file, uint32_t line1, const std::string& w, uint16_t& hit) {
  uint16_t s;
  for (const cobol::PerformRef& r : prog.performs) {
    if (r.file != file || r.line != line1) continue;
    for (uint16_t p : {r.start, r.end}) {
      if (proc_named(prog, p, w)) {
        hit = p;
        return true;
      }
      if (section_named(prog, p, w, s)) {
        hit = s;
        return true;
      }
    }
  }
  for (const cobol::GotoRef& r : prog.gotos) {
    if (r.file != file || r.line != line1) continue;
    for (uint16_t p : {r.target, r.from}) {
      if (proc_named(prog, p, w)) {
        hit = p;
        return true;
      }
    }
    if (section_named(prog, r.target, w, s)) {
      hit = s;
      return true;
    }
  }
  for (size_t p = 0; p < prog.realProcs; ++p)
    if (prog.procs[p].file == file && prog.procs[p].line == line1 && prog.procs[p].name == w) {
      hit = uint16_t(p);
      return true;
    }
  return false;
}

// Any other mention of a procedure name (an ALTER, a THRU end on a line
// of its own): a paragraph of the section the line stands in first, then
// a section, then any paragraph of that name.
bool hit_by_name(const Model& m, uint16_t file, uint32_t line1, const std::string& w, Hit& hit) {
  int pi = program_at(m, file, line1);
  if (pi < 0) return false;
  const Program& prog = m.scan.programs[pi];
  uint16_t here = NONE;
  for (size_t p = 0; p < prog.realProcs; ++p)
    if (prog.procs[p].file == file && prog.procs[p].line <= line1) here = uint16_t(p);
  uint16_t sect = here == NONE ? NONE : prog.procs[here].section;
  int best = -1, rank = 0;
  for (size_t p = 0; p < prog.realProcs; ++p) {
    const cobol::Procedure& q = prog.procs[p];
    if (q.name != w || q.kind == ProcKind::Tail) continue;
    int r = q.kind != ProcKind::Section && q.section == sect ? 3 : q.kind == ProcKind::Section ? 2 : 1;
    if (r > rank) {
      rank = r;
      best = int(p);
    }
  }
  if (best < 0) return false;
  hit = Hit{pi, uint16_t(best)};
  return true;
}

using ProcPair = std::pair<uint16_t, uint16_t>;

// The heading of a hover: what the procedure is and where it stands, and
// whether the analysis found it never reached.
std::string hover_heading(const Model& m, const Hit& h) {
  const Program& prog = m.scan.programs[h.program];
  const cobol::Procedure& q = prog.procs[h.proc];
  std::string s = "**" + proc_label(prog, h.proc) + "**: ";
  s += q.kind == ProcKind::Section ? "section" : q.kind == ProcKind::Label ? "entry point" : "paragraph";
  if (q.kind != ProcKind::Section && q.section != NONE && q.section < prog.procs.size())
    s += " of section " + prog.procs[q.section].name;
  s += ", " + where(m, q.file, q.line);
  if (q.declarative) s += " (declaratives)";
  s += "\n";

  const ProgramFacts* facts =
      m.analysed && size_t(h.program) < m.facts.size() && m.facts[h.program].analysed ? &m.facts[h.program] : nullptr;
  if (facts && h.proc < facts->reached.size() && !facts->reached[h.proc])
    s += "\nNever reached: no entry point, PERFORM, GO TO or fall-through leads to it.\n";
  return s;
}

// The ranges of procedure `proc`: those that start there (`own`), and the
// THRU spans it lies in (`spans`), each once.
void proc_ranges(const Program& prog, uint16_t proc, std::vector<ProcPair>& own, std::vector<ProcPair>& spans) {
  for (const cobol::PerformRef& r : prog.performs) {
    auto pr = std::make_pair(r.start, r.end);
    if (r.start == proc) {
      if (std::find(own.begin(), own.end(), pr) == own.end()) own.push_back(pr);
    } else if (r.start < proc && proc <= r.end) {
      if (std::find(spans.begin(), spans.end(), pr) == spans.end()) spans.push_back(pr);
    }
  }
}

// A range as the PERFORM statement that names it.
std::string range_name(const Program& prog, ProcPair r) {
  std::string n = "PERFORM " + proc_label(prog, r.first);
  if (r.second != r.first) n += " THRU " + proc_label(prog, r.second);
  return n;
}

// The hover's list of the ranges that start at the procedure, with what
// the analysis knows of each.
std::string hover_own(const Model& m, const Hit& h, const std::vector<ProcPair>& own) {
  if (own.empty()) return std::string();
  const Program& prog = m.scan.programs[h.program];
  std::string s = "\nRanges:\n";
  for (auto r : own) {
    s += "- `" + range_name(prog, r) + "`";
    const RangeFact* f = range_fact(m, h.program, r.first, r.second);
    if (f) {
      s += !f->processed        ? ": never performed from reachable code"
           : f->canExit == 1    ? ": performing it can end the program"
           : f->canExit == 0    ? ": performing it returns (cannot end the program)"
                                : ": whether it can end the program is unknown";
    }
    s += "\n";
  }
  return s;
}

// The hover's line naming the THRU spans the procedure lies in, the
// first eight of them.
std::string hover_spans(const Program& prog, const std::vector<ProcPair>& spans) {
  if (spans.empty()) return std::string();
  std::string s = "\nInside the range" + std::string(spans.size() > 1 ? "s" : "") + ":";
  size_t shown = 0;
  for (auto r : spans) {
    if (shown++ == 8) {
      s += " and " + std::to_string(spans.size() - 8) + " more";
      break;
    }
    s += (shown > 1 ? ", `" : " `") + range_name(prog, r) + "`";
  }
  s += "\n";
  return s;
}

// A titled list of places for a hover, the first twelve of them.
std::string place_list(const char* title, const std::vector<std::string>& items) {
  if (items.empty()) return std::string();
  std::string s = "\n" + std::string(title) + " " + std::to_string(items.size()) +
                  (items.size() == 1 ? " place" : " places") + ":\n";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 12) {
      s += "- and " + std::to_string(items.size() - 12) + " more\n";
      break;
    }
    s += "- " + items[i] + "\n";
  }
  return s;
}

// The hover's lists of the PERFORMs and GO TOs that lead to the procedure.
std::string hover_callers(const Model& m, const Hit& h) {
  const Program& prog = m.scan.programs[h.program];
  std::vector<std::string> from, jumps;
  for (const cobol::PerformRef& r : prog.performs) {
    if (r.start != h.proc) continue;
    if (r.via == cobol::PerformVia::Declarative) from.push_back(where(m, r.file, r.line) + " (its USE statement)");
    else if (r.via == cobol::PerformVia::Sort) from.push_back(where(m, r.file, r.line) + " (SORT or MERGE) in " + proc_label(prog, r.from));
    else from.push_back(where(m, r.file, r.line) + " in " + proc_label(prog, r.from));
  }
  for (const cobol::GotoRef& r : prog.gotos)
    if (r.target == h.proc)
      jumps.push_back(where(m, r.file, r.line) + (r.altered ? " (ALTER) in " : " in ") + proc_label(prog, r.from));
  return place_list("Performed from", from) + place_list("GO TO from", jumps);
}

}  // namespace

bool model_hit(const Model& m, uint16_t file, Position pos, Hit& hit) {
  std::string w;
  if (!word_at(m, file, pos, w)) return false;
  const uint32_t line1 = pos.line + 1;
  for (size_t i = 0; i < m.scan.programs.size(); ++i) {
    uint16_t p;
    if (hit_in_program(m.scan.programs[i], file, line1, w, p)) {
      hit = Hit{int(i), p};
      return true;
    }
  }
  return hit_by_name(m, file, line1, w, hit);
}

Place model_definition(const Model& m, const Hit& h) {
  return proc_place(m.scan.programs[h.program], h.proc);
}

std::vector<Related> model_references(const Model& m, const Hit& h, bool declaration) {
  const Program& prog = m.scan.programs[h.program];
  const std::string& name = prog.procs[h.proc].name;
  std::vector<Related> out;
  if (declaration) out.push_back(Related{proc_place(prog, h.proc), "definition"});
  for (const cobol::PerformRef& r : prog.performs) {
    if (r.start != h.proc && r.end != h.proc) continue;
    if (r.via == cobol::PerformVia::Declarative) {
      out.push_back(Related{Place{r.file, r.line, 0, "USE"}, "USE statement: run when its condition is raised"});
      continue;
    }
    std::string what = r.via == cobol::PerformVia::Sort ? std::string("SORT or MERGE procedure ") : "PERFORM ";
    what += r.start == r.end ? proc_label(prog, r.start) : proc_label(prog, r.start) + " THRU " + proc_label(prog, r.end);
    out.push_back(Related{Place{r.file, r.line, 0, name}, what + " in " + proc_label(prog, r.from)});
  }
  for (const cobol::GotoRef& r : prog.gotos) {
    if (r.target != h.proc) continue;
    out.push_back(Related{Place{r.file, r.line, 0, name},
                          std::string(r.altered ? "ALTER of " : "GO TO in ") + proc_label(prog, r.from)});
  }
  uint16_t p = h.proc;
  if (p > 0 && p < prog.realProcs && prog.procs[p].reach &&
      !(prog.procs[p - 1].kind == ProcKind::Section && prog.procs[p].section == p - 1) &&
      prog.procs[p - 1].falls)
    out.push_back(Related{proc_place(prog, uint16_t(p - 1)), "falls into " + name});
  return out;
}

std::string model_hover(const Model& m, const Hit& h) {
  const Program& prog = m.scan.programs[h.program];
  std::string s = hover_heading(m, h);
  std::vector<ProcPair> own, spans;
  proc_ranges(prog, h.proc, own, spans);
  s += hover_own(m, h, own);
  s += hover_spans(prog, spans);
  s += hover_callers(m, h);
  if (own.empty() && spans.empty()) s += "\nNot performed.\n";
  return s;
}

}  // namespace vetaid::lsp
