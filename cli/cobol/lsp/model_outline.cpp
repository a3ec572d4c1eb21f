// The outline of a document: its programs, their sections and paragraphs,
// each with the lines it spans.
#include <string>
#include <vector>

#include "cli/cobol/lsp/model.h"
#include "cli/cobol/lsp/model_parts.h"

namespace vetaid::lsp {

using cobol::ProcKind;
using cobol::Program;

namespace {

// The span of lines `first1` to `last1` (1-based) of file `file`, to the
// end of the last one.
Span line_span(const Model& m, uint16_t file, uint32_t first1, uint32_t last1) {
  Span s;
  s.from.line = first1 ? first1 - 1 : 0;
  uint32_t last = last1 ? last1 - 1 : 0;
  if (last < s.from.line) last = s.from.line;
  s.to.line = last;
  size_t a, b;
  if (line_bytes(m, file, last, a, b)) s.to.character = text_units(m.texts[file], a, b);
  return s;
}

// The last line (1-based) of program `i` in file `file`: programs of a
// file come in order, and a program ends where the next begins.
uint32_t program_end(const Model& m, size_t i, uint16_t file, uint32_t lines) {
  const Program& prog = m.scan.programs[i];
  if (prog.file == file)
    for (size_t k = i + 1; k < m.scan.programs.size(); ++k)
      if (m.scan.programs[k].file == file && m.scan.programs[k].line > prog.line) return m.scan.programs[k].line - 1;
  return lines;
}

// The named procedures of `prog` that stand in file `file`, in order.
std::vector<uint16_t> file_procs(const Program& prog, uint16_t file) {
  std::vector<uint16_t> mine;
  for (size_t p = 0; p < prog.realProcs; ++p)
    if (prog.procs[p].file == file && !prog.procs[p].name.empty() && prog.procs[p].kind != ProcKind::Tail)
      mine.push_back(uint16_t(p));
  return mine;
}

// The symbol of procedure `p`, running to line `last1`.
Symbol proc_symbol(const Model& m, const Program& prog, uint16_t file, uint16_t p, uint32_t last1) {
  const cobol::Procedure& q = prog.procs[p];
  Symbol s;
  s.name = q.name;
  s.kind = q.kind == ProcKind::Section ? 3 : q.kind == ProcKind::Label ? 24 : 12;
  s.detail = q.kind == ProcKind::Section ? "section" : q.kind == ProcKind::Label ? "entry" : "paragraph";
  s.range = line_span(m, file, q.line, last1);
  s.selection = model_span(m, proc_place(prog, p));
  if (s.selection.from.line < s.range.from.line || s.selection.to.line > s.range.to.line)
    s.selection = Span{s.range.from, s.range.from};
  return s;
}

// Where procedure mine[j] ends: before the next one of at most its level.
uint32_t proc_end(const Program& prog, const std::vector<uint16_t>& mine, size_t j, uint32_t progEnd) {
  bool sect = prog.procs[mine[j]].kind == ProcKind::Section;
  for (size_t k = j + 1; k < mine.size(); ++k)
    if (!sect || prog.procs[mine[k]].kind == ProcKind::Section) {
      uint32_t l = prog.procs[mine[k]].line;
      return l > 1 ? l - 1 : l;
    }
  return progEnd;
}

// The symbols of the procedures `mine`, paragraphs under their section
// when they lie within it.
std::vector<Symbol> proc_symbols(const Model& m, const Program& prog, uint16_t file,
                                 const std::vector<uint16_t>& mine, uint32_t progEnd) {
  std::vector<Symbol> top;
  Symbol* openSection = nullptr;
  for (size_t j = 0; j < mine.size(); ++j) {
    const cobol::Procedure& q = prog.procs[mine[j]];
    Symbol s = proc_symbol(m, prog, file, mine[j], proc_end(prog, mine, j, progEnd));
    if (q.kind == ProcKind::Section) {
      top.push_back(std::move(s));
      openSection = &top.back();
    } else if (openSection && q.section != NONE && prog.procs[q.section].name == openSection->name &&
               s.range.to.line <= openSection->range.to.line) {
      openSection->children.push_back(std::move(s));
    } else {
      openSection = nullptr;
      top.push_back(std::move(s));
    }
  }
  return top;
}

// The symbol of a program, holding the symbols `top` of its procedures.
Symbol program_symbol(const Model& m, const Program& prog, uint16_t file, uint32_t progEnd,
                      std::vector<Symbol> top) {
  Symbol ps;
  ps.name = prog.name.empty() ? std::string("(program)") : prog.name;
  ps.kind = 2;
  ps.detail = "program";
  ps.range = line_span(m, file, prog.line, progEnd);
  ps.selection = model_span(m, Place{file, prog.line, 0, prog.name});
  if (ps.selection.from.line != ps.range.from.line) ps.selection = Span{ps.range.from, ps.range.from};
  // A program holds its procedures, wherever odd text put them.
  for (const Symbol& c : top) {
    if (c.range.from.line < ps.range.from.line) ps.range.from = c.range.from;
    if (c.range.to.line > ps.range.to.line ||
        (c.range.to.line == ps.range.to.line && c.range.to.character > ps.range.to.character))
      ps.range.to = c.range.to;
  }
  ps.children = std::move(top);
  return ps;
}

}  // namespace

std::vector<Symbol> model_symbols(const Model& m, uint16_t file) {
  std::vector<Symbol> out;
  if (file >= m.texts.size()) return out;
  const uint32_t lines = uint32_t(m.lineStarts[file].size());
  for (size_t i = 0; i < m.scan.programs.size(); ++i) {
    const Program& prog = m.scan.programs[i];
    uint32_t progEnd = program_end(m, i, file, lines);
    std::vector<uint16_t> mine = file_procs(prog, file);
    if (prog.file != file && mine.empty()) continue;
    std::vector<Symbol> top = proc_symbols(m, prog, file, mine, progEnd);
    if (prog.file == file) {
      out.push_back(program_symbol(m, prog, file, progEnd, std::move(top)));
    } else {
      for (Symbol& c : top) out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace vetaid::lsp
