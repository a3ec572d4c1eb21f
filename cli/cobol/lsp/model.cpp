#include "cli/cobol/lsp/model.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/cobol/facts/drive.h"
#include "cli/cobol/lsp/jsonrpc.h"
#include "cli/cobol/facts/results.h"
#include "cli/calls/native_api.h"

#include "cli/cobol/facts/facts.h"
#include "cli/cobol/facts/findings.h"

namespace vetaid::lsp {

using cobol::ProcKind;
using cobol::Program;
using cobol::ScanResult;
using json = nlohmann::json;

namespace {

constexpr uint16_t NONE = 0xFFFF;

bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string upper(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}

// The word after `marker` in `message`, up to a blank.
std::string word_after(const std::string& message, const char* marker) {
  size_t k = message.find(marker);
  if (k == std::string::npos) return std::string();
  k += std::strlen(marker);
  size_t e = message.find(' ', k);
  return message.substr(k, e == std::string::npos ? std::string::npos : e - k);
}

// An error or warning of the scanner as a finding.
Finding input_finding(const cobol::Diagnostic& d) {
  Finding f;
  f.severity = d.error ? Severity::Error : d.note ? Severity::Note : Severity::Warning;
  f.at.file = d.file;
  f.at.line = d.line;
  f.message = d.message;
  if (d.message.find("unknown procedure name ") != std::string::npos) {
    f.rule = "unknown-procedure";
    f.at.word = word_after(d.message, "procedure name ");
  } else if (d.message.find("ambiguous procedure name ") != std::string::npos) {
    f.rule = "ambiguous-procedure";
    f.at.word = word_after(d.message, "procedure name ");
  } else if (!d.member.empty() || (d.message.find("copy member ") == 0 && d.message.find(" not found") != std::string::npos)) {
    f.rule = "missing-copy-member";
    f.at.word = d.member.empty() ? word_after(d.message, "copy member ") : d.member;
  } else {
    f.rule = d.error ? "input-error" : "input-warning";
  }
  return f;
}

std::string proc_label(const Program& prog, uint16_t p) {
  if (p >= prog.procs.size()) return "?";
  const cobol::Procedure& q = prog.procs[p];
  if (q.kind == ProcKind::Tail) return "the end of the program";
  return q.name.empty() ? std::string("(unnamed paragraph)") : q.name;
}

Place proc_place(const Program& prog, uint16_t p) {
  const cobol::Procedure& q = prog.procs[p];
  return Place{q.file, q.line, q.column, q.name};
}

Severity severity_of(cobol::Severity s) {
  return s == cobol::Severity::Error ? Severity::Error : s == cobol::Severity::Warning ? Severity::Warning
                                                                                       : Severity::Note;
}

// The report's findings of one program, with the suppression comments of
// its files applied, and the facts of each range.
void program_findings(const ScanResult& scan, const Program& prog, const cobol::Results& res,
                      const cobol::RuleSet& rules, ProgramFacts& out) {
  cobol::Facts facts = cobol::facts_compute(prog, res);
  for (size_t k = 0; k < res.ranges.size() && k < facts.ranges.size(); ++k) {
    const cobol::RangeResult& r = res.ranges[k];
    if (r.hasPair) out.ranges.push_back(RangeFact{r.start, r.end, facts.ranges[k].canEnd ? 1 : 0, facts.ranges[k].used});
  }
  std::vector<cobol::Finding> fs = cobol::findings_compute(scan, prog, res, facts, rules);
  cobol::findings_suppress(fs, scan.texts);
  for (const cobol::Finding& x : fs) {
    Finding f;
    f.rule = x.rule;
    f.severity = severity_of(x.severity);
    f.at = Place{x.where.file, x.where.line, x.where.column, std::string()};
    f.message = x.message;
    for (const cobol::Location& l : x.related)
      f.related.push_back(Related{Place{l.file, l.line, l.column, std::string()}, l.message});
    f.unnecessary = f.rule == "unreachable-procedure";
    out.findings.push_back(std::move(f));
  }
}

json place_json(const Place& p) { return json::array({p.file, p.line, p.column, p.word}); }

Place place_of(const json& j) {
  Place p;
  p.file = j.at(0).get<uint16_t>();
  p.line = j.at(1).get<uint32_t>();
  p.column = j.at(2).get<uint32_t>();
  p.word = j.at(3).get<std::string>();
  return p;
}

json facts_json(const ProgramFacts& f) {
  json j;
  j["a"] = f.analysed;
  std::string r(f.reached.size(), '0');
  for (size_t i = 0; i < f.reached.size(); ++i)
    if (f.reached[i]) r[i] = '1';
  j["r"] = r;
  json g = json::array();
  for (const RangeFact& x : f.ranges) g.push_back(json::array({x.start, x.end, x.canExit, x.processed}));
  j["g"] = std::move(g);
  json fs = json::array();
  for (const Finding& x : f.findings) {
    json rel = json::array();
    for (const Related& r : x.related) rel.push_back(json::array({place_json(r.at), r.message}));
    fs.push_back({{"rule", x.rule}, {"sev", int(x.severity)}, {"at", place_json(x.at)}, {"msg", x.message},
                  {"rel", std::move(rel)}, {"u", x.unnecessary}});
  }
  j["f"] = std::move(fs);
  return j;
}

ProgramFacts facts_of(const json& j) {
  ProgramFacts f;
  f.analysed = j.at("a").get<bool>();
  for (char c : j.at("r").get<std::string>()) f.reached.push_back(c == '1');
  for (const json& g : j.at("g"))
    f.ranges.push_back(RangeFact{g.at(0).get<uint16_t>(), g.at(1).get<uint16_t>(), g.at(2).get<int>(),
                                 g.at(3).get<bool>()});
  for (const json& x : j.at("f")) {
    Finding n;
    n.rule = x.at("rule").get<std::string>();
    int s = x.at("sev").get<int>();
    n.severity = s == 0 ? Severity::Error : s == 1 ? Severity::Warning : Severity::Note;
    n.at = place_of(x.at("at"));
    n.message = x.at("msg").get<std::string>();
    for (const json& r : x.at("rel")) n.related.push_back(Related{place_of(r.at(0)), r.at(1).get<std::string>()});
    n.unnecessary = x.at("u").get<bool>();
    f.findings.push_back(std::move(n));
  }
  return f;
}

Finding program_error(const Program& prog, const std::string& message) {
  Finding f;
  f.rule = "analysis-failed";
  f.severity = Severity::Error;
  f.at = Place{prog.file, prog.line, 0, prog.name};
  f.message = "program " + prog.name + " could not be analysed: " + message;
  return f;
}

// The child's side: analyses every program and writes the facts to `fd`;
// never returns.
[[noreturn]] void child_main(const Model& m, const Settings& settings, int readFd, int fd) {
  // Nothing of the child may reach the editor's channel.
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) dup2(null, 0);
  dup2(2, 1);
  close(readFd);
  // For the tests: an analysis that crashes or never ends.
  if (const char* fault = std::getenv("VETAID_LSP_CHILD_FAULT")) {
    if (!std::strcmp(fault, "crash")) std::abort();
    if (!std::strcmp(fault, "hang"))
      for (;;) pause();
  }
  std::string text;
  try {
    json all = json::array();
    for (const Program& prog : m.scan.programs)
      all.push_back(prog.error ? json(nullptr) : facts_json(model_program_facts(m.scan, prog, settings.rules)));
    text = all.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    _exit(3);
  }
  _exit(rpc_write_all(fd, text) ? 0 : 4);
}

// Reads what the child writes on `fd` until it closes it or `timeoutMs`
// pass; false when the time ran out.
bool read_child(int fd, uint32_t timeoutMs, std::string& out) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, size_t(n));
  }
}

// Says how the child ended: true when it exited cleanly, else the error.
bool child_status(int status, std::string& error) {
  if (WIFSIGNALED(status)) {
    error = std::string("the analysis stopped on signal ") + strsignal(WTERMSIG(status));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "the analysis failed (exit status " + std::to_string(WEXITSTATUS(status)) + "; out of memory?)";
    return false;
  }
  return true;
}

// Runs the analysis in a child and returns what it wrote, or an error.
bool run_child(const Model& m, const Settings& settings, std::string& out, std::string& error) {
  const uint32_t timeoutMs = settings.timeoutMs;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot start the analysis: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start the analysis: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) child_main(m, settings, fds[0], fds[1]);
  close(fds[1]);
  bool timedOut = !read_child(fds[0], timeoutMs, out);
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    error = "the analysis took longer than " + std::to_string(timeoutMs) + " ms and was stopped";
    return false;
  }
  return child_status(status, error);
}

// Byte range [from, to) of line `line` (0-based) of file `file`.
bool line_bytes(const Model& m, uint16_t file, uint32_t line, size_t& from, size_t& to) {
  if (file >= m.texts.size() || line >= m.lineStarts[file].size()) return false;
  const std::string& t = m.texts[file];
  from = m.lineStarts[file][line];
  to = from;
  while (to < t.size() && t[to] != '\n' && t[to] != '\r') ++to;
  return true;
}

// Start of the whole word `w` on the bytes [from, to), case-insensitive;
// a match after the sequence and indicator areas is preferred.
size_t find_word(const std::string& t, size_t from, size_t to, const std::string& w) {
  size_t first = std::string::npos;
  if (w.empty() || to - from < w.size()) return first;
  for (size_t i = from; i + w.size() <= to; ++i) {
    if (i > from && word_char(t[i - 1])) continue;
    size_t k = 0;
    while (k < w.size() && upper(t[i + k]) == upper(w[k])) ++k;
    if (k < w.size()) continue;
    if (i + k < to && word_char(t[i + k])) continue;
    if (i - from >= 7) return i;
    if (first == std::string::npos) first = i;
  }
  return first;
}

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

std::unique_ptr<Model> model_scan(const std::string& path, const std::string& text, int64_t version,
                                  const Settings& settings, const std::map<std::string, std::string>& open) {
  auto m = std::make_unique<Model>();
  m->path = path;
  m->version = version;
  try {
    cobol::CopyCache cache;
    cache.open = &open;
    cobol::ScanOptions o = settings.scan;
    o.cache = &cache;
    m->scan = cobol::cobol_scan(text, path, o);
    m->texts.resize(m->scan.files.size());
    if (!m->texts.empty()) m->texts[0] = text;
    for (size_t i = 1; i < m->scan.files.size(); ++i) {
      if (i < m->scan.texts.size()) {
        m->texts[i] = m->scan.texts[i];
        continue;
      }
      auto it = cache.members.find(m->scan.files[i]);
      if (it != cache.members.end()) m->texts[i] = it->second;
    }
    for (const std::string& t : m->texts) m->lineStarts.push_back(text_line_starts(t));
    for (const cobol::Diagnostic& d : m->scan.diags) m->fileFindings.push_back(input_finding(d));
    m->scanned = true;
  } catch (const std::bad_alloc&) {
    m = std::make_unique<Model>();
    m->path = path;
    m->version = version;
    m->scan.files.push_back(path);
    m->texts.push_back(std::string());
    m->lineStarts.push_back({0});
    Finding f;
    f.rule = "input-error";
    f.severity = Severity::Error;
    f.message = "the text is too large to analyse";
    m->fileFindings.push_back(std::move(f));
  }
  return m;
}

ProgramFacts model_program_facts(const ScanResult& scan, const Program& prog, const cobol::RuleSet& rules) {
  ProgramFacts f;
  cobol::Results res;
  std::string error;
  if (!cobol::drive_program(replay::replay_native_api(), scan, prog, res, nullptr, error)) {
    f.findings.push_back(program_error(prog, error));
    return f;
  }
  f.analysed = true;
  f.reached.resize(prog.procs.size());
  for (size_t p = 0; p < prog.procs.size() && p < res.procs.size(); ++p)
    f.reached[p] = (res.procs[p].flags & PF_REACHED) != 0;
  program_findings(scan, prog, res, rules, f);
  return f;
}

void model_analyse(Model& m, const Settings& settings) {
  m.facts.assign(m.scan.programs.size(), ProgramFacts());
  m.analysed = true;
  bool any = false;
  for (const Program& prog : m.scan.programs) any |= !prog.error;
  if (!any) return;
  std::string out, error;
  bool ok = run_child(m, settings, out, error);
  if (ok) {
    try {
      json all = json::parse(out);
      if (!all.is_array() || all.size() != m.scan.programs.size()) throw std::runtime_error("answer of wrong shape");
      for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].is_null()) m.facts[i] = facts_of(all[i]);
    } catch (const std::exception& e) {
      ok = false;
      error = std::string("the analysis gave an unreadable answer: ") + e.what();
      m.facts.assign(m.scan.programs.size(), ProgramFacts());
    }
  }
  if (!ok)
    for (size_t i = 0; i < m.scan.programs.size(); ++i)
      if (!m.scan.programs[i].error) m.facts[i].findings.push_back(program_error(m.scan.programs[i], error));
}

std::vector<const Finding*> model_findings(const Model& m) {
  std::vector<const Finding*> out;
  for (const Finding& f : m.fileFindings) out.push_back(&f);
  for (const ProgramFacts& p : m.facts)
    for (const Finding& f : p.findings) out.push_back(&f);
  return out;
}

Span model_span(const Model& m, const Place& p) noexcept {
  Span s;
  if (p.line == 0) return s;
  uint32_t line = p.line - 1;
  s.from.line = s.to.line = line;
  size_t from, to;
  if (!line_bytes(m, p.file, line, from, to)) return s;
  const std::string& t = m.texts[p.file];
  size_t a = std::string::npos, b = 0;
  if (p.column > 0) {
    // Columns count tabs to the next multiple of 8.
    uint32_t col = 1;
    size_t i = from;
    while (i < to && col < p.column) {
      col = t[i] == '\t' ? ((col - 1) / 8 + 1) * 8 + 1 : col + 1;
      ++i;
    }
    if (col == p.column && i < to && (p.word.empty() || find_word(t, i, std::min(to, i + p.word.size()), p.word) == i)) {
      a = b = i;
      while (b < to && word_char(t[b])) ++b;
    }
  }
  // The name on the statement's line or the two after it (a PERFORM whose
  // procedure name stands on the next line).
  for (uint32_t k = 0; a == std::string::npos && !p.word.empty() && k < 3; ++k) {
    size_t f, e;
    if (!line_bytes(m, p.file, line + k, f, e)) break;
    size_t w = find_word(t, f, e, p.word);
    if (w == std::string::npos) continue;
    a = w;
    b = w + p.word.size();
    from = f;
    s.from.line = s.to.line = line + k;
  }
  if (a == std::string::npos) {
    // The whole statement line, without its blanks.
    a = from;
    b = to;
    while (a < b && (t[a] == ' ' || t[a] == '\t')) ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
  }
  s.from.character = text_units(t, from, a);
  s.to.character = text_units(t, from, b);
  return s;
}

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
