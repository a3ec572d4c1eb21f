// vetaid-cobol: the PERFORM-range report of COBOL programs. Scans each file's
// procedure divisions, makes the collection calls through vetaid.dll's
// exports exactly as a compiler does, runs the analysis, the perform graph,
// recursion resolution and GOBACK propagation, reads the results back and
// prints them.
//
//   vetaid-cobol [--json | --calls | --dot | --format text|gcc] [--sarif FILE]
//                [--disable RULE]... [--enable RULE]... [--fail-on error|warning|note]
//                [--free] [-I DIR]... [FILE...]
//
// With no FILE it analyses the bundled example program. Output: a readable
// report per program ending with its findings (one line per file, its
// findings and a summary when several files are given); --format gcc the
// findings alone; --json the replay tool's result document plus names,
// source lines, per-range facts and findings; --calls the call script
// (vetaid-replay reproduces the run); --dot the graph of ranges in
// Graphviz DOT. --sarif also writes the findings of every file as SARIF.
//
// Exit status: 0 when every file was analysed; 1 when --fail-on is given
// and some finding is at least that severe; 2 when some file could not be
// analysed (unreadable, not COBOL, no PROCEDURE DIVISION, truncated, over
// the analysis's limits) or the command line is wrong; 3 when vetaid.dll
// cannot be loaded or lacks the analysis.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cobol/drive.h"
#include "cli/cobol/example_cbl.h"
#include "cli/cobol/facts.h"
#include "cli/cobol/findings.h"
#include "cli/cobol/report.h"
#include "cli/cobol/scanner.h"
#include "cli/replay/dll_api.h"

using namespace vetaid::cobol;

namespace {

enum class Output { Report, Gcc, Json, Calls, Dot };

void usage() {
  std::fprintf(stderr,
               "usage: vetaid-cobol [--json | --calls | --dot | --format text|gcc] [--sarif FILE]\n"
               "                    [--disable RULE]... [--enable RULE]... [--fail-on error|warning|note]\n"
               "                    [--free] [-I DIR]... [FILE...]\n"
               "  no FILE: analyse the bundled example program\n");
}

// The folder that SARIF's relative file names start from: the current
// one, as a Unix path when it lies on Wine's Z: drive.
std::string source_root() {
  char buf[MAX_PATH * 2];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  if (n == 0 || n >= sizeof buf) return "";
  std::string d(buf, n);
  for (char& c : d)
    if (c == '\\') c = '/';
  if (d.size() >= 2 && (d[0] == 'Z' || d[0] == 'z') && d[1] == ':') d = d.substr(2);
  if (d.empty() || d.back() != '/') d += '/';
  if (d[0] != '/') d = "/" + d;
  return d;
}

// The sources the findings lie in, for their suppression comments.
std::vector<std::string> finding_texts(const ScanResult& scan, const std::string& main,
                                       const std::vector<Finding>& fs) {
  std::vector<std::string> texts(scan.files.size());
  if (!texts.empty()) texts[0] = main;
  for (const Finding& f : fs)
    if (f.where.file > 0 && f.where.file < texts.size() && texts[f.where.file].empty())
      cobol_read_file(scan.files[f.where.file], texts[f.where.file]);
  return texts;
}

bool rule_arg(const std::string& id) {
  if (findings_rule(id)) return true;
  std::fprintf(stderr, "vetaid-cobol: unknown rule %s\n", id.c_str());
  return false;
}

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

struct Totals {
  uint32_t files = 0, clean = 0, warned = 0, failed = 0, programs = 0;
  Figures sum;
};

}  // namespace

int main(int argc, char** argv) {
  // Line ends as written: under Wine the output goes to Unix pipes and
  // terminals, where text mode's CR LF would be noise.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  Output out = Output::Report;
  bool timing = false;  // phase times on standard error, for the benchmark
  ScanOptions opts;
  std::vector<std::string> files;
  RuleSet rules;
  std::string sarifPath;
  bool failOn = false;
  Severity failLevel = Severity::Error;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--json") out = Output::Json;
    else if (a == "--format" && more) {
      std::string v = argv[++i];
      if (v == "gcc") out = Output::Gcc;
      else if (v == "text") out = Output::Report;
      else {
        std::fprintf(stderr, "vetaid-cobol: unknown format %s (text or gcc)\n", v.c_str());
        return 2;
      }
    } else if (a == "--sarif" && more) sarifPath = argv[++i];
    else if ((a == "--disable" || a == "--enable") && more) {
      std::string id = argv[++i];
      if (!rule_arg(id)) return 2;
      (a == "--disable" ? rules.disabled : rules.enabled).push_back(id);
    } else if (a == "--fail-on" && more) {
      std::string v = argv[++i];
      failOn = true;
      if (v == "error") failLevel = Severity::Error;
      else if (v == "warning") failLevel = Severity::Warning;
      else if (v == "note") failLevel = Severity::Note;
      else {
        std::fprintf(stderr, "vetaid-cobol: --fail-on takes error, warning or note\n");
        return 2;
      }
    }
    else if (a == "--calls") out = Output::Calls;
    else if (a == "--dot") out = Output::Dot;
    else if (a == "--free") opts.format = SourceFormat::Free;
    else if (a == "--fixed") opts.format = SourceFormat::Fixed;
    else if (a == "--timing") timing = true;
    else if (a == "-I" && i + 1 < argc) opts.copyDirs.push_back(argv[++i]);
    else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) opts.copyDirs.push_back(a.substr(2));
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (a == "--") {
      for (++i; i < argc; ++i) files.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "vetaid-cobol: unknown option %s\n", a.c_str());
      usage();
      return 2;
    } else {
      files.push_back(a);
    }
  }
  const bool example = files.empty();
  if (example) files.push_back("bundled:payroll-demo.cbl");
  const bool many = files.size() > 1 && out == Output::Report;
  const bool progress = many && _isatty(_fileno(stderr));

  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    std::fprintf(stderr, "vetaid-cobol: cannot load vetaid.dll (error %lu)\n", GetLastError());
    return 3;
  }
  vetaid::replay::ReplayApi api = vetaid::replay::replay_dll_api(dll);
  if (!vetaid::replay::replay_api_complete(api)) {
    std::fprintf(stderr, "vetaid-cobol: vetaid.dll lacks an export of the PERFORM-range analysis\n");
    return 3;
  }

  using Clock = std::chrono::steady_clock;
  double readSeconds = 0, scanSeconds = 0, driveSeconds = 0;
  uint64_t bytes = 0;
  // With --timing every file is read first, so that reading, scanning and
  // the analysis are timed apart.
  std::vector<std::string> texts(timing ? files.size() : 0);
  std::vector<bool> readable(timing ? files.size() : 0);
  if (timing) {
    auto t0 = Clock::now();
    for (size_t f = 0; f < files.size(); ++f) {
      readable[f] = example || cobol_read_file(files[f], texts[f]);
      bytes += texts[f].size();
    }
    readSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }

  CopyCache copies;
  opts.cache = &copies;
  Totals tot;
  int status = 0;
  bool failed = false;
  SarifLog sarif;
  if (!sarifPath.empty()) sarif.root = source_root();
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string& path = files[f];
    ++tot.files;
    if (progress) std::fprintf(stderr, "\r[%zu/%zu] %s\033[K", f + 1, files.size(), path.c_str());
    std::string text;
    bool ok = true;
    if (example) text = PAYROLL_DEMO_CBL;
    else if (timing) {
      text = std::move(texts[f]);
      ok = readable[f];
    } else {
      ok = cobol_read_file(path, text);
    }
    if (!ok) {
      if (progress) std::fprintf(stderr, "\r\033[K");
      std::fprintf(stderr, "%s: error: cannot read the file\n", path.c_str());
      if (many) std::printf("%s: error: cannot read the file\n", path.c_str());
      ++tot.failed;
      status = 2;
      continue;
    }
    auto t1 = Clock::now();
    ScanResult scan = cobol_scan(text, path, opts);
    auto t2 = Clock::now();
    scanSeconds += std::chrono::duration<double>(t2 - t1).count();
    bool fileError = scan.fatal, fileWarn = false;
    if (progress && !scan.diags.empty()) std::fprintf(stderr, "\r\033[K");
    for (const Diagnostic& d : scan.diags) {
      std::fprintf(stderr, "%s: %s: %s\n", cobol_where(scan, d.file, d.line).c_str(), d.error ? "error" : "warning",
                   d.message.c_str());
      if (d.error) fileError = true;
      else fileWarn = true;
    }
    std::string line, firstError, manyFindings;
    for (const Diagnostic& d : scan.diags)
      if (d.error && firstError.empty())
        firstError = (d.line ? "line " + std::to_string(d.line) + ": " : std::string()) + d.message;
    for (const Program& prog : scan.programs) {
      if (prog.error) continue;
      Results res;
      std::string json, error;
      auto t3 = Clock::now();
      bool driven = drive_program(api, scan, prog, res, out == Output::Json ? &json : nullptr, error);
      driveSeconds += std::chrono::duration<double>(Clock::now() - t3).count();
      if (!driven) {
        std::fprintf(stderr, "%s: error: %s: %s\n", cobol_where(scan, prog.file, prog.line).c_str(),
                     prog.name.c_str(), error.c_str());
        if (firstError.empty()) firstError = error;
        fileError = true;
        continue;
      }
      ++tot.programs;
      Facts facts = facts_compute(prog, res);
      std::vector<Finding> found = findings_compute(scan, prog, res, facts, rules);
      if (!found.empty()) findings_suppress(found, finding_texts(scan, text, found));
      for (const Finding& fd : found)
        if (failOn && findings_meets(fd.severity, failLevel)) failed = true;
      if (!sarifPath.empty()) report_sarif_add(sarif, scan, found);
      Figures fg = report_figures(prog, res, facts, found);
      tot.sum.procs += fg.procs;
      tot.sum.ranges += fg.ranges;
      tot.sum.processed += fg.processed;
      tot.sum.groups += fg.groups;
      tot.sum.recursive += fg.recursive;
      tot.sum.canExit += fg.canExit;
      tot.sum.unreachable += fg.unreachable;
      tot.sum.outside += fg.outside;
      tot.sum.findings += fg.findings;
      switch (out) {
        case Output::Report:
          if (many) {
            line += (line.empty() ? "" : "; ") + report_line(prog, fg);
            for (const Finding& fd : found) manyFindings += findings_gcc_line(scan, fd) + "\n";
          } else {
            put((tot.programs > 1 ? "\n" : "") + report_text(scan, prog, res, facts, found));
          }
          break;
        case Output::Gcc:
          for (const Finding& fd : found) put(findings_gcc_line(scan, fd) + "\n");
          break;
        case Output::Json: {
          // The replay document ends with "}\n": the names go in before it.
          size_t close = json.rfind('}');
          if (close != std::string::npos) json.insert(close, report_json_extra(scan, prog, res, facts, found) + "\n");
          put(json);
          break;
        }
        case Output::Calls:
          put(cobol_call_script(scan, prog));
          break;
        case Output::Dot:
          put(report_dot(scan, prog, res, facts));
          break;
      }
    }
    if (fileError) {
      ++tot.failed;
      status = 2;
    } else if (fileWarn) {
      ++tot.warned;
    } else {
      ++tot.clean;
    }
    if (many) {
      std::string state = fileError ? "error: " + firstError : fileWarn ? "warnings" : "ok";
      if (fileError && !line.empty()) state += "; analysed";
      std::printf("%s: %s%s%s\n%s", path.c_str(), state.c_str(), line.empty() ? "" : ": ", line.c_str(),
                  manyFindings.c_str());
    }
    std::fflush(stdout);
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (many) {
    std::printf(
        "summary: %u files (%u ok, %u with warnings, %u failed), %u programs, %u procedures, %u ranges "
        "(%u reached), %u groups, %u recursive components, %u ranges can exit, %u unreachable procedures, "
        "%u GO TO targets out of range, %u findings\n",
        tot.files, tot.clean, tot.warned, tot.failed, tot.programs, tot.sum.procs, tot.sum.ranges,
        tot.sum.processed, tot.sum.groups, tot.sum.recursive, tot.sum.canExit, tot.sum.unreachable,
        tot.sum.outside, tot.sum.findings);
  }
  std::fflush(stdout);
  if (!sarifPath.empty()) {
    std::string doc = report_sarif(sarif, rules, "1.0");
    FILE* f = std::fopen(sarifPath.c_str(), "wb");
    bool written = f && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "vetaid-cobol: cannot write %s\n", sarifPath.c_str());
      if (status == 0) status = 2;
    }
  }
  if (status == 0 && failed) status = 1;
  if (timing)
    std::fprintf(stderr, "timing: %u files, %llu bytes; read %.1f ms, scan %.1f ms, analysis %.1f ms\n", tot.files,
                 static_cast<unsigned long long>(bytes), readSeconds * 1e3, scanSeconds * 1e3, driveSeconds * 1e3);
  return status;
}
