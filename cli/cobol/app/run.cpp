// One file of vetaid-cobol's run, from its bytes to the text of the chosen
// output: read it, scan it, report the scanner's diagnostics, drive each
// program through the analysis and format the result; with several files
// in the report the file gets one line of its own.
#include "cli/cobol/app/run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "cli/cobol/facts/drive.h"
#include "cli/cobol/facts/fingerprint.h"

namespace vetaid::cobol {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void out(FileOutcome& o, std::string s) { o.chunks.emplace_back(1, std::move(s)); }
void err(FileOutcome& o, std::string s) { o.chunks.emplace_back(2, std::move(s)); }

// The findings the baseline does not hold; those it does are counted in
// `known`.
std::vector<Finding> new_findings(const Baseline& b, const std::vector<Finding>& found, Figures& known) {
  std::vector<Finding> fresh;
  for (const Finding& f : found) {
    BaselineState st = baseline_state(b, f.fingerprint, f.message);
    if (st == BaselineState::New) fresh.push_back(f);
    else ++(st == BaselineState::Unchanged ? known.unchanged : known.updated);
  }
  return fresh;
}

// The current folder for SARIF's %SRCROOT%, as a Unix path with a slash at
// the end (a folder on Wine's Z: drive, which maps the Unix root, too).
std::string source_root() {
  std::error_code ec;
  std::string d = std::filesystem::current_path(ec).generic_string();
  if (ec || d.empty()) return "";
  for (char& c : d)
    if (c == '\\') c = '/';
  if (d.size() >= 2 && (d[0] == 'Z' || d[0] == 'z') && d[1] == ':') d = d.substr(2);
  if (d.empty() || d[0] != '/') d = "/" + d;
  if (d.back() != '/') d += '/';
  return d;
}

// What one file contributes while its programs are analysed.
struct FileWork {
  bool error = false, warned = false;
  std::string firstError;  // for the file's line
  std::string line;        // the programs' one-line reports, joined
  std::string findings;    // their findings in gcc form, after the line
};

void fail_at(FileOutcome& o, const std::string& file, uint32_t line, const std::string& message) {
  if (!o.failMessage.empty()) return;
  o.failFile = file;
  o.failLine = line;
  o.failMessage = message;
}

// The scanner's diagnostics on standard error, and what they make of the
// file.
// The program of the scanned file that a diagnostic falls in ("file" alone
// when it lies in a copy member or before the first program).
std::string user_of(const ScanResult& scan, const Diagnostic& d) {
  const Program* in = nullptr;
  if (d.file == 0)
    for (const Program& p : scan.programs)
      if (p.file == 0 && p.line <= d.line) in = &p;
  std::string user = scan.files.empty() ? std::string() : scan.files[0];
  if (in && !in->name.empty()) user += " (" + in->name + ")";
  return user;
}

void report_diags(const ScanResult& scan, FileOutcome& o, FileWork& w) {
  w.error = scan.fatal;
  for (const Diagnostic& d : scan.diags) {
    if (d.note && !d.member.empty()) {
      o.missing.push_back({d.member, cobol_where(scan, d.file, d.line), user_of(scan, d)});
      continue;
    }
    err(o, cobol_where(scan, d.file, d.line) + ": " + (d.error ? "error" : d.note ? "note" : "warning") + ": " +
               d.message + "\n");
    if (d.error) w.error = true;
    else if (!d.note) w.warned = true;
    if (d.error && w.firstError.empty()) {
      w.firstError = (d.line ? "line " + std::to_string(d.line) + ": " : std::string()) + d.message;
      fail_at(o, d.file < scan.files.size() ? scan.files[d.file] : scan.files[0], d.line, d.message);
    }
  }
}

// The findings of one program, suppression comments applied, each with
// its fingerprint; their SARIF results go into the outcome when a log is
// wanted.
std::vector<Finding> program_findings(const RunContext& ctx, const ScanResult& scan, const Program& prog,
                                      const Results& res, const Facts& facts, FileOutcome& o) {
  const Options& opts = *ctx.opts;
  std::vector<Finding> found = findings_compute(scan, prog, res, facts, opts.rules);
  findings_suppress(found, scan.texts);
  fingerprint_assign(scan, prog, found);
  if (!opts.sarifPath.empty() || !opts.writeBaselinePath.empty()) {
    SarifLog log;
    log.root = ctx.sarifRoot;
    report_sarif_add(log, scan, found);
    for (std::string& r : log.results) o.sarif.push_back(std::move(r));
  }
  return found;
}

// Drives one program and formats its output.
void run_program(RunContext& ctx, const ScanResult& scan, const Program& prog, FileOutcome& o, FileWork& w) {
  const Output output = ctx.opts->output;
  Results res;
  std::string json, error;
  auto t = Clock::now();
  bool driven = drive_program(*ctx.api, scan, prog, res, output == Output::Json ? &json : nullptr, error);
  o.driveSeconds += since(t);
  if (driven) {
    error = facts_over_budget(prog, res);
    driven = error.empty();
  }
  if (!driven) {
    err(o, cobol_where(scan, prog.file, prog.line) + ": error: " + prog.name + ": " + error + "\n");
    if (w.firstError.empty()) w.firstError = error;
    fail_at(o, prog.file < scan.files.size() ? scan.files[prog.file] : scan.files[0], prog.line, prog.name + ": " + error);
    w.error = true;
    return;
  }
  ++o.programs;
  Facts facts = facts_compute(prog, res);
  Figures known;
  std::vector<Finding> all = program_findings(ctx, scan, prog, res, facts, o);
  std::vector<Finding> found = ctx.hasBaseline ? new_findings(ctx.baseline, all, known) : all;
  for (const Finding& f : found) o.failing |= ctx.opts->failOn && findings_meets(f.severity, ctx.opts->failLevel);
  Figures fg = report_figures(prog, res, facts, found);
  fg.unchanged = known.unchanged;
  fg.updated = known.updated;
  report_figures_add(o.sum, fg);
  switch (output) {
    case Output::Report:
      if (ctx.many) {
        w.line += (w.line.empty() ? "" : "; ") + report_line(prog, fg);
        for (const Finding& f : found) w.findings += findings_gcc_line(scan, f) + "\n";
      } else {
        out(o, (o.programs > 1 ? "\n" : "") + report_text(scan, prog, res, facts, found, ctx.opts->compilerView));
      }
      break;
    case Output::Gcc: {
      std::string lines;
      for (const Finding& f : found) lines += findings_gcc_line(scan, f) + "\n";
      out(o, std::move(lines));
      break;
    }
    case Output::Json: {
      // The replay document ends with "}\n": the names go in before it.
      size_t close = json.rfind('}');
      if (close != std::string::npos) json.insert(close, report_json_extra(scan, prog, res, facts, all) + "\n");
      out(o, std::move(json));
      break;
    }
    case Output::Calls:
      out(o, cobol_call_script(scan, prog));
      break;
    case Output::Dot:
      out(o, report_dot(scan, prog, res, facts));
      break;
    case Output::Lsp:   // served by the language server, never run per file
      break;
  }
  if (!ctx.opts->htmlPath.empty()) o.html.push_back(html_part(scan, prog, res, html_facts(scan, prog, res, facts, all)));
}

}  // namespace

void run_prepare(RunContext& ctx, const replay::ReplayApi& api, const Options& opts, size_t files,
                 const char* example) {
  ctx.api = &api;
  ctx.opts = &opts;
  ctx.scan = opts.scan;
  ctx.scan.cache = &ctx.cache;
  ctx.many = files > 1 && opts.output == Output::Report;
  ctx.example = example;
  if (!opts.sarifPath.empty() || !opts.writeBaselinePath.empty()) ctx.sarifRoot = source_root();
}

bool run_load_baseline(RunContext& ctx, std::string& error) {
  if (ctx.opts->baselinePath.empty()) return true;
  // A worker matches; only the run's SARIF, written by the parent, lists
  // the results the run lacks.
  ctx.hasBaseline = baseline_read(ctx.opts->baselinePath, ctx.baseline, error, !ctx.opts->worker);
  return ctx.hasBaseline;
}

std::string run_sarif(const RunContext& ctx, const std::vector<std::string>& results,
                      const std::vector<SarifNotification>& notes, bool successful, bool states) {
  SarifLog log{ctx.sarifRoot, results, successful, notes};
  std::string version = options_version();  // "vetaid-cobol 1.0\n"
  version = version.substr(version.find(' ') + 1);
  while (!version.empty() && version.back() == '\n') version.pop_back();
  if (states && ctx.hasBaseline) report_sarif_baseline(log, ctx.baseline);
  return report_sarif(log, ctx.opts->rules, version);
}

namespace {

// Line ends of CR alone (old Mac OS files) would read as one long line
// with no program in it: read as line ends, with a warning.
bool cr_line_ends(std::string& text) {
  if (text.find('\n') != std::string::npos || text.find('\r') == std::string::npos) return false;
  std::replace(text.begin(), text.end(), '\r', '\n');
  return true;
}

FileOutcome analyse_file(RunContext& ctx, const std::string& path) {
  FileOutcome o;
  std::string text;
  auto t0 = Clock::now();
  bool readable = true;
  if (!ctx.example)
    if (std::string kind = cobol_not_regular(path); !kind.empty()) return run_lost_file(ctx, path, kind);
  if (ctx.example) text = ctx.example;
  else readable = cobol_read_file(path, text);
  o.readSeconds = since(t0);
  o.bytes = text.size();
  if (!readable) return run_lost_file(ctx, path, cobol_read_error(path));
  const bool crOnly = cr_line_ends(text);
  if (crOnly) err(o, path + ": warning: line ends are CR alone (old Mac OS): read as line ends\n");

  auto t1 = Clock::now();
  ScanResult scan = cobol_scan(text, path, ctx.scan);
  o.scanSeconds = since(t1);
  FileWork w;
  w.warned = crOnly;
  report_diags(scan, o, w);
  for (const Program& prog : scan.programs)
    if (!prog.error) run_program(ctx, scan, prog, o, w);

  o.state = w.error ? FileState::Failed : scan.member ? FileState::Member : w.warned ? FileState::Warned : FileState::Clean;
  if (w.error && !ctx.opts->htmlPath.empty()) o.htmlFailure = path + ": " + w.firstError;
  if (ctx.many) {
    std::string state = w.error          ? "error: " + w.firstError
                        : scan.member     ? "a copy member (no IDENTIFICATION or PROCEDURE DIVISION), not analysed"
                        : o.programs == 0 ? "nothing to analyse (no PROCEDURE DIVISION)"
                                          : report_finding_counts(o.sum);
    if (!w.error && w.warned) state += "; reading it gave warnings (on standard error)";
    if (w.error && !w.line.empty()) state += "; analysed";
    out(o, path + ": " + state + (w.line.empty() ? "" : ": ") + w.line + "\n" + w.findings);
  }
  return o;
}

}  // namespace

FileOutcome run_file(RunContext& ctx, const std::string& path) {
  try {
    return analyse_file(ctx, path);
  } catch (const std::bad_alloc&) {
    // What the file held is gone with the unwinding: there is room again
    // for its error line.
    return run_lost_file(ctx, path, "out of memory while analysing " + path);
  }
}

FileOutcome run_lost_file(const RunContext& ctx, const std::string& path, const std::string& why) {
  FileOutcome o;
  o.state = FileState::Failed;
  fail_at(o, path, 0, why);
  err(o, path + ": error: " + why + "\n");
  if (!ctx.opts->htmlPath.empty()) o.htmlFailure = path + ": " + why;
  if (ctx.many) out(o, path + ": error: " + why + "\n");
  return o;
}

void run_write(const FileOutcome& o) {
  for (const auto& [stream, text] : o.chunks) {
    std::FILE* f = stream == 2 ? stderr : stdout;
    if (stream == 2) std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), f);
  }
  std::fflush(stdout);
}

// The encoding: fixed-width fields in host order (writer and reader are the
// same program), then each chunk as stream byte, length, bytes.
std::string run_missing_notes(const std::vector<MissingMember>& missing, const std::vector<std::string>& copyDirs) {
  struct Member {
    const MissingMember* first;
    std::vector<const std::string*> users;
  };
  std::vector<Member> members;
  std::unordered_map<std::string, size_t> index;  // upper-case name to members
  for (const MissingMember& m : missing) {
    std::string key = m.member;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto [it, fresh] = index.emplace(key, members.size());
    if (fresh) members.push_back({&m, {}});
    std::vector<const std::string*>& users = members[it->second].users;
    if (users.empty() || *users.back() != m.user) users.push_back(&m.user);
  }
  std::string text;
  for (const Member& m : members) {
    text += m.first->where + ": note: copy member " + m.first->member +
            " not found (outside the PROCEDURE DIVISION); used by " + std::to_string(m.users.size()) +
            (m.users.size() == 1 ? " program: " : " programs: ");
    for (size_t i = 0; i < m.users.size(); ++i) text += (i ? ", " : "") + *m.users[i];
    text += "; searched each program's folder";
    for (const std::string& d : copyDirs) text += ", " + d;
    text += " (add its folder with -I DIR)\n";
  }
  return text;
}

std::string run_encode(const FileOutcome& o) {
  std::string s;
  auto put = [&s](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
  put(&o.state, sizeof o.state);
  put(&o.programs, sizeof o.programs);
  put(&o.sum, sizeof o.sum);
  put(&o.bytes, sizeof o.bytes);
  put(&o.readSeconds, sizeof o.readSeconds);
  put(&o.scanSeconds, sizeof o.scanSeconds);
  put(&o.driveSeconds, sizeof o.driveSeconds);
  put(&o.failing, sizeof o.failing);
  uint32_t results = static_cast<uint32_t>(o.sarif.size());
  put(&results, sizeof results);
  for (const std::string& r : o.sarif) {
    uint32_t n = static_cast<uint32_t>(r.size());
    put(&n, sizeof n);
    s += r;
  }
  auto str = [&](const std::string& t) {
    uint32_t n = static_cast<uint32_t>(t.size());
    put(&n, sizeof n);
    s += t;
  };
  uint32_t parts = static_cast<uint32_t>(o.html.size());
  put(&parts, sizeof parts);
  for (const HtmlPart& p : o.html) {
    str(p.row);
    str(p.data);
    str(p.dot);
  }
  str(o.htmlFailure);
  uint32_t missing = static_cast<uint32_t>(o.missing.size());
  put(&missing, sizeof missing);
  for (const MissingMember& m : o.missing) {
    str(m.member);
    str(m.where);
    str(m.user);
  }
  str(o.failFile);
  str(o.failMessage);
  put(&o.failLine, sizeof o.failLine);
  for (const auto& [stream, text] : o.chunks) {
    uint32_t n = static_cast<uint32_t>(text.size());
    put(&stream, 1);
    put(&n, sizeof n);
    s += text;
  }
  return s;
}

bool run_decode(const std::string& s, FileOutcome& o) {
  size_t at = 0;
  auto get = [&](void* p, size_t n) {
    if (s.size() - at < n) return false;
    std::memcpy(p, s.data() + at, n);
    at += n;
    return true;
  };
  if (!get(&o.state, sizeof o.state) || !get(&o.programs, sizeof o.programs) || !get(&o.sum, sizeof o.sum) ||
      !get(&o.bytes, sizeof o.bytes) || !get(&o.readSeconds, sizeof o.readSeconds) ||
      !get(&o.scanSeconds, sizeof o.scanSeconds) || !get(&o.driveSeconds, sizeof o.driveSeconds) ||
      !get(&o.failing, sizeof o.failing))
    return false;
  uint32_t results = 0;
  if (!get(&results, sizeof results) || results > s.size()) return false;
  o.sarif.clear();
  for (uint32_t i = 0; i < results; ++i) {
    uint32_t n = 0;
    if (!get(&n, sizeof n) || s.size() - at < n) return false;
    o.sarif.push_back(s.substr(at, n));
    at += n;
  }
  if (static_cast<uint8_t>(o.state) > static_cast<uint8_t>(FileState::Failed)) return false;
  auto str = [&](std::string& t) {
    uint32_t n = 0;
    if (!get(&n, sizeof n) || s.size() - at < n) return false;
    t.assign(s, at, n);
    at += n;
    return true;
  };
  uint32_t parts = 0;
  if (!get(&parts, sizeof parts) || parts > s.size() - at) return false;
  o.html.assign(parts, HtmlPart{});
  for (HtmlPart& p : o.html)
    if (!str(p.row) || !str(p.data) || !str(p.dot)) return false;
  if (!str(o.htmlFailure)) return false;
  uint32_t missing = 0;
  if (!get(&missing, sizeof missing) || missing > s.size() - at) return false;
  o.missing.assign(missing, MissingMember{});
  for (MissingMember& m : o.missing)
    if (!str(m.member) || !str(m.where) || !str(m.user)) return false;
  if (!str(o.failFile) || !str(o.failMessage) || !get(&o.failLine, sizeof o.failLine)) return false;
  o.chunks.clear();
  while (at < s.size()) {
    uint8_t stream = 0;
    uint32_t n = 0;
    if (!get(&stream, 1) || !get(&n, sizeof n) || (stream != 1 && stream != 2) || s.size() - at < n) return false;
    o.chunks.emplace_back(stream, s.substr(at, n));
    at += n;
  }
  return true;
}

}  // namespace vetaid::cobol
