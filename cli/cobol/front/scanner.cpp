// The scanner's entry point: it checks that a file holds COBOL text at all
// (not empty, not binary), runs the front end's stages over it (see
// front.h), reads it again as free format when the fixed columns hold no
// program, and keeps the programs that have a procedure division.
#include "cli/cobol/front/scanner.h"

#include "cli/cobol/front/front.h"
#include "cli/cobol/front/line_index.h"
#include "cli/cobol/front/source_kind.h"

namespace vetaid::cobol {

using namespace front;

namespace {

// Text that is plainly not COBOL (prose, Markdown): one error, and
// nothing of what reading it as COBOL said.
void not_cobol(ScanResult& res) {
  res.diags.assign(1, Diagnostic{0, 0, true, "not a COBOL source", false, {}});
  res.programs.clear();
  res.fatal = true;
}

// COBOL without a program: a copy member among the programs, one note and
// nothing to analyse; what reading it alone said is only noise.
void copy_member(ScanResult& res) {
  res.diags.assign(1, Diagnostic{0, 0, false,
                                 "no IDENTIFICATION or PROCEDURE DIVISION: a copy member, not analysed on its own",
                                 true, {}});
  res.member = true;
}

// Code past column 72 on several lines: free-format source read as fixed,
// whose cut statements the report would misjudge. Said once.
void warn_wide_lines(std::string_view text, const Lexer& lx, Diags& diags) {
  WideLines wide = wide_lines_to_report(text, lx.wide_lines());
  if (wide.count < 3) return;
  diags.add(0, wide.first, false,
            std::to_string(wide.count) +
                " lines hold code past column 72, which fixed format ignores; if this is free-format source, "
                "give --free");
}

// Each procedure's name as its header writes it, for messages: read back
// from the source at the header's place when that holds the name (no tab
// before it, no REPLACING that changed it).
void keep_spelling(ScanResult& res, std::vector<LineIndex>& lines) {
  lines.resize(res.texts.size());
  for (Program& prog : res.programs)
    for (Procedure& p : prog.procs) {
      if (p.name.empty() || p.column == 0 || p.file >= res.texts.size() || p.kind == ProcKind::Tail) continue;
      LineIndex& li = lines[p.file];
      if (!li.indexed()) li.index(res.texts[p.file]);
      std::string_view line = li.line(p.line);
      if (line.substr(0, p.column).find('\t') != std::string_view::npos || p.column - 1 + p.name.size() > line.size())
        continue;
      std::string_view word = line.substr(p.column - 1, p.name.size());
      if (iequal(word, p.name) && word != p.name) p.spelt = std::string(word);
    }
}

}  // namespace

ScanResult cobol_scan(std::string_view text, const std::string& path, const ScanOptions& opts) {
  ScanResult res;
  res.files.push_back(path);
  Diags diags{&res.diags};
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  res.texts.emplace_back(text);
  if (text.find_first_not_of(" \t\r\n\f") == std::string_view::npos) {
    diags.add(0, 0, true, "empty file: no COBOL program");
    res.fatal = true;
    return res;
  }
  Lexer lx(res, opts, diags);
  lx.push_file(text, 0, opts.format);
  std::vector<std::unique_ptr<ProgIR>> programs;
  recognise_programs(lx, diags, programs);
  // Binary data anywhere makes the file no source at all: the lexer looks
  // for it as it reads the lines (a second pass over the bytes cost as
  // much as a tenth of the scan), and gives up where it finds it.
  if (uint32_t bl = lx.binary_line()) {
    ScanResult bin;
    bin.files.push_back(path);
    bin.texts.emplace_back(text);
    bin.diags.push_back(Diagnostic{0, bl, true, "not a COBOL source file (binary data)", false, {}});
    bin.fatal = true;
    return bin;
  }
  // Only a file that reads badly is looked at for being COBOL at all.
  bool troubled = programs.empty();
  for (const Diagnostic& d : res.diags) troubled |= d.error;
  if (troubled && !looks_like_cobol(text)) {
    not_cobol(res);
    return res;
  }
  bool anyProcedure = false;
  for (auto& p : programs) anyProcedure |= p->hasProcedure;
  if (!anyProcedure && opts.format == SourceFormat::Fixed &&
      (programs.empty() || mentions_procedure_division(text))) {
    // Nothing in the fixed columns: free-format source read without its
    // directive. Read it again as free format, and say so. A program
    // whose text has no procedure division at all stays as it is.
    ScanOptions free = opts;
    free.format = SourceFormat::Free;
    ScanResult again = cobol_scan(text, path, free);
    if (!again.fatal && !again.programs.empty()) {
      again.diags.insert(again.diags.begin(),
                         Diagnostic{0, 0, false, "no program in fixed format; read as free format", false, {}});
      return again;
    }
  }
  // A program may have no procedure division: there is nothing to
  // analyse in it, which is no fault.
  for (auto& p : programs) {
    if (!p->hasProcedure) {
      diags.add(p->prog.file, p->prog.line, false,
                "program " + (p->prog.name.empty() ? std::string("(unnamed)") : p->prog.name) +
                    " has no PROCEDURE DIVISION: nothing to analyse");
      res.diags.back().note = true;
      continue;
    }
    res.programs.push_back(std::move(p->prog));
  }
  // The lexer read every line of the file: where they start is known.
  std::vector<LineIndex> lines(1);
  lines[0].adopt(res.texts[0], lx.take_line_starts());
  keep_spelling(res, lines);
  if (programs.empty()) copy_member(res);
  else if (opts.format == SourceFormat::Fixed) warn_wide_lines(text, lx, diags);
  return res;
}

std::string cobol_where(const ScanResult& scan, uint16_t file, uint32_t line) {
  std::string s = file < scan.files.size() ? scan.files[file] : std::string("?");
  if (line) s += ":" + std::to_string(line);
  return s;
}

}  // namespace vetaid::cobol
