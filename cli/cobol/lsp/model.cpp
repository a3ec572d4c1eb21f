// The model of a document: its scan, the analysis of its programs in a
// child process, the findings carried back from the child, and where a
// place stands in the editor's text.
#include "cli/cobol/lsp/model.h"
#include "cli/cobol/lsp/model_parts.h"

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
#include "cli/cobol/facts/fingerprint.h"

namespace vetaid::lsp {

using cobol::ProcKind;
using cobol::Program;
using cobol::ScanResult;
using json = nlohmann::json;

namespace {

// The word after `marker` in `message`, up to a blank.
std::string word_after(const std::string& message, const char* marker) {
  // The word runs to the next blank or, with no blank left, to the end of the message; a missing
  // marker gives an empty string, which the place lookup treats as no word.
  size_t k = message.find(marker);
  if (k == std::string::npos) return std::string();
  k += std::strlen(marker);
  size_t e = message.find(' ', k);
  return message.substr(k, e == std::string::npos ? std::string::npos : e - k);
}

// An error or warning of the scanner as a finding.
Finding input_finding(const cobol::Diagnostic& d) {
  Finding f;
  // Error wins over note, and whatever is neither becomes a warning.
  f.severity = d.error ? Severity::Error : d.note ? Severity::Note : Severity::Warning;
  f.at.file = d.file;
  f.at.line = d.line;
  f.message = d.message;
  // Unknown and ambiguous procedure names are findings of their own rules,
  // not diagnostics of the scanner.
  if (!d.member.empty() || (d.message.find("copy member ") == 0 && d.message.find(" not found") != std::string::npos)) {
    f.rule = "missing-copy-member";
    // The scanner's own member name is preferred. Without it the name is cut from the message:
    // "copy member CUSTREC not found" gives CUSTREC. model_span later looks for this word on the
    // line to underline just the name.
    f.at.word = d.member.empty() ? word_after(d.message, "copy member ") : d.member;
  } else {
    // Notes land here too: they keep their Note severity but carry the rule input-warning.
    f.rule = d.error ? "input-error" : "input-warning";
  }
  return f;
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
  // The two lists run in parallel by index, so the loop stops at the shorter one.
  for (size_t k = 0; k < res.ranges.size() && k < facts.ranges.size(); ++k) {
    const cobol::RangeResult& r = res.ranges[k];
    // A range without a pair is left out, so positions in out.ranges need not match those in
    // res.ranges.
    if (r.hasPair) out.ranges.push_back(RangeFact{r.start, r.end, facts.ranges[k].canEnd ? 1 : 0, facts.ranges[k].used});
  }
  std::vector<cobol::Finding> fs = cobol::findings_compute(scan, prog, res, facts, rules);
  cobol::findings_suppress(fs, scan.texts);
  cobol::fingerprint_assign(scan, prog, fs);
  for (const cobol::Finding& x : fs) {
    Finding f;
    f.rule = x.rule;
    f.severity = severity_of(x.severity);
    // The word stays empty, so model_span goes by the column alone and marks the whole line when
    // the column cannot be found.
    f.at = Place{x.where.file, x.where.line, x.where.column, std::string()};
    f.message = x.message;
    for (const cobol::Location& l : x.related)
      f.related.push_back(Related{Place{l.file, l.line, l.column, std::string()}, l.message});
    f.unnecessary = f.rule == "unreachable-procedure";
    for (const cobol::Fix& x : x.fixes)
      f.fixes.push_back(FixEdit{Place{x.where.file, x.where.line, x.where.column, std::string()}, x.length,
                                x.replacement, x.where.message});
    f.fingerprint = x.fingerprint;
    out.findings.push_back(std::move(f));
  }
}

// The order file, line, column, word is a contract with place_of, which reads the elements back by
// position.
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
  // One character per procedure in index order: reached flags true, false, true travel as "101",
  // and facts_of turns them back.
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
    json fixes = json::array();
    for (const FixEdit& e : x.fixes) fixes.push_back(json::array({place_json(e.at), e.length, e.replacement, e.title}));
    // The severity travels as the enum's integer, so the numbers tested in facts_of must change
    // together with the enum. The keys here must match those read there.
    fs.push_back({{"rule", x.rule}, {"sev", int(x.severity)}, {"at", place_json(x.at)}, {"msg", x.message},
                  {"rel", std::move(rel)}, {"u", x.unnecessary}, {"fix", std::move(fixes)}, {"fp", x.fingerprint}});
  }
  j["f"] = std::move(fs);
  return j;
}

// The inverse of facts_json. A missing key or a wrong type throws from at() or get(), and
// model_analyse then discards the whole answer.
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
    n.severity = s == 0 ? Severity::Error : s == 1 ? Severity::Warning : s == 2 ? Severity::Note : Severity::Hint;
    n.at = place_of(x.at("at"));
    n.message = x.at("msg").get<std::string>();
    for (const json& r : x.at("rel")) n.related.push_back(Related{place_of(r.at(0)), r.at(1).get<std::string>()});
    n.unnecessary = x.at("u").get<bool>();
    for (const json& e : x.at("fix"))
      n.fixes.push_back(FixEdit{place_of(e.at(0)), e.at(1).get<uint32_t>(), e.at(2).get<std::string>(),
                                e.at(3).get<std::string>()});
    n.fingerprint = x.at("fp").get<std::string>();
    f.findings.push_back(std::move(n));
  }
  return f;
}

// The findings the baseline holds become hints, or go when `hide`.
void apply_baseline(std::vector<Finding>& fs, const cobol::Baseline& b, bool hide) {
  // A finding without a fingerprint never counts as baselined. Those made by program_error have
  // none, so a failed analysis stays visible as an error whatever the baseline holds.
  for (Finding& f : fs)
    f.baselined = !f.fingerprint.empty() && cobol::baseline_state(b, f.fingerprint, f.message) != cobol::BaselineState::New;
  // Marking is finished before anything is removed. With `hide` the loop below finds nothing left
  // to demote; without it, the marked findings stay and become hints.
  if (hide) fs.erase(std::remove_if(fs.begin(), fs.end(), [](const Finding& f) { return f.baselined; }), fs.end());
  for (Finding& f : fs)
    if (f.baselined) f.severity = Severity::Hint;
}

// Column 0 with the program's name as the word makes model_span search for the name on the
// program's line and the two after it.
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
  // Stray output to stdout goes to stderr instead, since stdout is where the parent's protocol
  // messages would be written. Results leave only through `fd`.
  dup2(2, 1);
  close(readFd);
  // For the tests: an analysis that crashes or never ends.
  if (const char* fault = std::getenv("VETAID_LSP_CHILD_FAULT")) {
    // "crash" ends in the signal branch of child_status, "hang" in the timeout of run_child.
    if (!std::strcmp(fault, "crash")) std::abort();
    if (!std::strcmp(fault, "hang"))
      for (;;) pause();
  }
  std::string text;
  try {
    json all = json::array();
    // A program with a scan error still takes a slot, as null, so that element i of the answer
    // belongs to program i. model_analyse checks the count and relies on this order.
    for (const Program& prog : m.scan.programs)
      all.push_back(prog.error ? json(nullptr) : facts_json(model_program_facts(m.scan, prog, settings.rules)));
    // With `replace`, bytes that are not valid UTF-8, as names or messages from a source in
    // another encoding may hold, become replacement characters; the default handler would throw
    // and lose the whole answer.
    text = all.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    // _exit rather than exit: the forked copy must not run the parent's exit handlers or flush
    // stdio buffers it inherited. Status 3 means an exception, 4 below a failed write;
    // child_status puts the number in its message.
    _exit(3);
  }
  _exit(rpc_write_all(fd, text) ? 0 : 4);
}

// Reads what the child writes on `fd` until it closes it or `timeoutMs`
// pass; false when the time ran out.
bool read_child(int fd, uint32_t timeoutMs, std::string& out) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once and each round polls only for the time left, so a child that writes
  // in small pieces cannot extend its limit. The steady clock ignores changes of the system time.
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
    // End of file and a read error both count as finished. Whether the output is usable is decided
    // later by the exit status and the JSON parse.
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
  // The child is forked without an exec, so it sees the scanned model in its copy of the memory
  // and only the results need to cross the pipe. A crash or runaway analysis there leaves the
  // server running.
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
  // The parent must give up its write end before reading. While it stays open the pipe never
  // reports end of file, and every run would last until the timeout.
  close(fds[1]);
  // The pipe is drained before the child is waited for. It holds a limited amount, so a child with
  // a large answer would block in write while the parent blocked in waitpid.
  bool timedOut = !read_child(fds[0], timeoutMs, out);
  close(fds[0]);
  // The kill has to precede waitpid, which would otherwise wait for a hung child without limit.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  // Reaping is done on the timeout path as well, so no zombie process is left; the empty body just
  // retries after an interrupting signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    error = "the analysis took longer than " + std::to_string(timeoutMs) + " ms and was stopped";
    return false;
  }
  return child_status(status, error);
}

}  // namespace

// Hyphen and underscore belong to a word, so a search for PARA does not match inside PARA-1.
bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string upper(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}


std::string proc_label(const Program& prog, uint16_t p) {
  if (p >= prog.procs.size()) return "?";
  const cobol::Procedure& q = prog.procs[p];
  if (q.kind == ProcKind::Tail) return "the end of the program";
  return q.name.empty() ? std::string("(unnamed paragraph)") : q.name;
}

// Unlike proc_label this does not check `p`: the caller must pass an index below
// prog.procs.size().
Place proc_place(const Program& prog, uint16_t p) {
  const cobol::Procedure& q = prog.procs[p];
  return Place{q.file, q.line, q.column, q.name};
}


// Byte range [from, to) of line `line` (0-based) of file `file`.
bool line_bytes(const Model& m, uint16_t file, uint32_t line, size_t& from, size_t& to) {
  if (file >= m.texts.size() || line >= m.lineStarts[file].size()) return false;
  const std::string& t = m.texts[file];
  from = m.lineStarts[file][line];
  // The range stops before CR or LF, so the line end is never part of it. An empty line gives from
  // == to.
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
    // Offset 7 is column 8. In "MAIN01 PERFORM MAIN01." a search for MAIN01 first matches at
    // offset 0, which is only remembered, then at offset 15, which is returned. A match before
    // column 8 is used only if no later one exists.
    if (i - from >= 7) return i;
    if (first == std::string::npos) first = i;
  }
  return first;
}

// Runs in the server process and does no analysis; model_analyse does that on the result. `open`
// is handed to the copy cache by pointer, so the map must stay alive and unchanged during the
// call.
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
    // File 0 is the document itself. Its text is the caller's, so places are measured on what the
    // editor holds.
    if (!m->texts.empty()) m->texts[0] = text;
    // For the other files the scan's own text is preferred, then the cached member. If neither has
    // it the text stays empty, and the file number stays valid.
    for (size_t i = 1; i < m->scan.files.size(); ++i) {
      if (i < m->scan.texts.size()) {
        m->texts[i] = m->scan.texts[i];
        continue;
      }
      auto it = cache.members.find(m->scan.files[i]);
      if (it != cache.members.end()) m->texts[i] = it->second;
    }
    // Exactly one entry per text: line_bytes checks the file number against `texts` only and then
    // indexes `lineStarts` with it.
    for (const std::string& t : m->texts) m->lineStarts.push_back(text_line_starts(t));
    for (const cobol::Diagnostic& d : m->scan.diags) m->fileFindings.push_back(input_finding(d));
    m->scanned = true;
  } catch (const std::bad_alloc&) {
    // The half-filled model is replaced, not repaired. The new one gets a file 0 with an empty
    // text and one line start, so lookups by file number still work, and `scanned` is not set.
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
  // The budget is checked only after a successful run, and its message is kept in `error`. Either
  // failure yields a single analysis-failed finding and leaves `analysed` unset.
  if (!cobol::drive_program(replay::replay_native_api(), scan, prog, res, nullptr, error) ||
      !(error = cobol::facts_over_budget(prog, res)).empty()) {
    f.findings.push_back(program_error(prog, error));
    return f;
  }
  f.analysed = true;
  // Sized by the program's procedures, not by the results; a procedure without a result stays
  // unreached.
  f.reached.resize(prog.procs.size());
  for (size_t p = 0; p < prog.procs.size() && p < res.procs.size(); ++p)
    f.reached[p] = (res.procs[p].flags & PF_REACHED) != 0;
  program_findings(scan, prog, res, rules, f);
  return f;
}

void model_analyse(Model& m, const Settings& settings) {
  // One slot per program, including those with scan errors, whose slot keeps its default facts.
  m.facts.assign(m.scan.programs.size(), ProgramFacts());
  m.analysed = true;
  bool any = false;
  for (const Program& prog : m.scan.programs) any |= !prog.error;
  // Without a program that scanned cleanly no child is started.
  if (!any) return;
  std::string out, error;
  bool ok = run_child(m, settings, out, error);
  if (ok) {
    try {
      json all = json::parse(out);
      // The shape is checked before indexing, since the loop below writes m.facts[i] for each
      // element of the answer.
      if (!all.is_array() || all.size() != m.scan.programs.size()) throw std::runtime_error("answer of wrong shape");
      for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].is_null()) m.facts[i] = facts_of(all[i]);
    } catch (const std::exception& e) {
      ok = false;
      error = std::string("the analysis gave an unreadable answer: ") + e.what();
      // The exception may come after some programs were already filled in. Resetting all of them
      // keeps partial results from standing beside the error findings added below.
      m.facts.assign(m.scan.programs.size(), ProgramFacts());
    }
  }
  if (!ok)
    for (size_t i = 0; i < m.scan.programs.size(); ++i)
      if (!m.scan.programs[i].error) m.facts[i].findings.push_back(program_error(m.scan.programs[i], error));
  // The baseline is applied in the parent, after errors are filled in, and to program findings
  // only; fileFindings are not touched.
  if (settings.baseline)
    for (ProgramFacts& p : m.facts) apply_baseline(p.findings, *settings.baseline, settings.hideBaseline);
}

// The pointers refer into the model. They dangle once it is destroyed or its findings change, for
// instance when model_analyse reassigns `facts`. File findings come first, then those of the
// programs in order.
std::vector<const Finding*> model_findings(const Model& m) {
  std::vector<const Finding*> out;
  for (const Finding& f : m.fileFindings) out.push_back(&f);
  for (const ProgramFacts& p : m.facts)
    for (const Finding& f : p.findings) out.push_back(&f);
  return out;
}

// Places count lines and columns from 1, with 0 for none; the span counts lines from 0. The column
// is tried first, then a search for the word, then the whole line.
Span model_span(const Model& m, const Place& p) noexcept {
  Span s;
  if (p.line == 0) return s;
  uint32_t line = p.line - 1;
  // Set before the text is consulted, so a line that cannot be found in the text still gives a
  // span on that line.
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
      // A tab at column 1 or 3 moves to column 9: ((3 - 1) / 8 + 1) * 8 + 1 = 9.
      col = t[i] == '\t' ? ((col - 1) / 8 + 1) * 8 + 1 : col + 1;
      ++i;
    }
    // `col` overshoots when the wanted column lies inside a tab, and the search by name takes
    // over. A given word must start exactly here; the window is cut to its length, so it may be
    // the beginning of a longer word, which the loop below then covers whole.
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
    // `from` must move to the line where the word was found, because the character offsets at the
    // end are measured from it.
    from = f;
    s.from.line = s.to.line = line + k;
  }
  if (a == std::string::npos) {
    // The whole statement line, without its blanks.
    a = from;
    // On a line of blanks only, `a` runs up to `b` and the span is empty.
    b = to;
    while (a < b && (t[a] == ' ' || t[a] == '\t')) ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
  }
  // `a` and `b` are byte offsets into the whole text; text_units turns each into a position
  // relative to the start of its line.
  s.from.character = text_units(t, from, a);
  s.to.character = text_units(t, from, b);
  return s;
}

}  // namespace vetaid::lsp
