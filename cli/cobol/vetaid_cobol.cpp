// vetaid-cobol: the PERFORM-range report of COBOL programs. Scans each file's
// procedure divisions, makes the collection calls through vetaid.dll's
// exports exactly as a compiler does, runs the analysis, the perform graph,
// recursion resolution and GOBACK propagation, reads the results back and
// prints them.
//
//   vetaid-cobol [--json | --calls | --dot] [--html FILE] [--free] [-I DIR]... [FILE...]
//
// With no FILE it analyses the bundled example program. Output: a readable
// report per program (one line per file and a summary when several files
// are given); --json the replay tool's result document plus names and
// source lines; --calls the call script (vetaid-replay reproduces the run);
// --dot the perform graph in Graphviz DOT; --html FILE also writes the
// run's HTML page (cli/cobol/html.h) to FILE.
//
// Exit status: 0 when every file was analysed cleanly; 1 when some file
// drew warnings (an unknown or ambiguous procedure name, a copy member
// missing outside the procedure division); 2 when some file could not be
// analysed (unreadable, not COBOL, no PROCEDURE DIVISION, truncated, over
// the analysis's limits) or the command line is wrong; 3 when vetaid.dll
// cannot be loaded or lacks the analysis.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cobol/drive.h"
#include "cli/cobol/example_cbl.h"
#include "cli/cobol/html.h"
#include "cli/cobol/results.h"
#include "cli/cobol/scanner.h"
#include "cli/replay/dll_api.h"

using namespace vetaid::cobol;

namespace {

enum class Output { Report, Json, Calls, Dot };

void usage() {
  std::fprintf(stderr,
               "usage: vetaid-cobol [--json | --calls | --dot] [--html FILE] [--free] [-I DIR]... [FILE...]\n"
               "  no FILE: analyse the bundled example program\n");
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
  std::string htmlPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") out = Output::Json;
    else if (a == "--calls") out = Output::Calls;
    else if (a == "--dot") out = Output::Dot;
    else if (a == "--free") opts.format = SourceFormat::Free;
    else if (a == "--fixed") opts.format = SourceFormat::Fixed;
    else if (a == "--timing") timing = true;
    else if (a == "--html" && i + 1 < argc) htmlPath = argv[++i];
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

  // The page needs every scan and source text until it is written.
  const bool html = !htmlPath.empty();
  std::deque<ScanResult> keptScans;
  std::deque<std::string> keptTexts;
  HtmlRun page;

  CopyCache copies;
  opts.cache = &copies;
  Totals tot;
  int status = 0;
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
      if (html) page.failed.push_back(path + ": cannot read the file");
      ++tot.failed;
      status = 2;
      continue;
    }
    auto t1 = Clock::now();
    ScanResult scanned = cobol_scan(text, path, opts);
    auto t2 = Clock::now();
    if (html) keptTexts.push_back(std::move(text));
    const ScanResult& scan = html ? keptScans.emplace_back(std::move(scanned)) : scanned;
    scanSeconds += std::chrono::duration<double>(t2 - t1).count();
    bool fileError = scan.fatal, fileWarn = false;
    if (progress && !scan.diags.empty()) std::fprintf(stderr, "\r\033[K");
    for (const Diagnostic& d : scan.diags) {
      std::fprintf(stderr, "%s: %s: %s\n", cobol_where(scan, d.file, d.line).c_str(), d.error ? "error" : "warning",
                   d.message.c_str());
      if (d.error) fileError = true;
      else fileWarn = true;
    }
    std::string line, firstError;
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
      Figures fg = report_figures(prog, res);
      tot.sum.procs += fg.procs;
      tot.sum.ranges += fg.ranges;
      tot.sum.processed += fg.processed;
      tot.sum.groups += fg.groups;
      tot.sum.recursive += fg.recursive;
      tot.sum.canExit += fg.canExit;
      tot.sum.unreachable += fg.unreachable;
      tot.sum.outside += fg.outside;
      switch (out) {
        case Output::Report:
          if (many) line += (line.empty() ? "" : "; ") + report_line(prog, res);
          else put((tot.programs > 1 ? "\n" : "") + report_text(scan, prog, res));
          break;
        case Output::Json: {
          // The replay document ends with "}\n": the names go in before it.
          size_t close = json.rfind('}');
          if (close != std::string::npos) json.insert(close, report_json_extra(scan, prog, res) + "\n");
          put(json);
          break;
        }
        case Output::Calls:
          put(cobol_call_script(scan, prog));
          break;
        case Output::Dot:
          put(report_dot(scan, prog, res));
          break;
      }
      if (html) {
        HtmlProgram hp;
        hp.scan = &scan;
        hp.prog = &prog;
        hp.text = keptTexts.back();
        hp.facts = html_facts_from_results(scan, prog, res);
        hp.res = std::move(res);
        page.programs.push_back(std::move(hp));
      }
    }
    if (html && fileError && !firstError.empty()) page.failed.push_back(path + ": " + firstError);
    if (fileError) {
      ++tot.failed;
      status = 2;
    } else if (fileWarn) {
      ++tot.warned;
      if (status == 0) status = 1;
    } else {
      ++tot.clean;
    }
    if (many) {
      std::string state = fileError ? "error: " + firstError : fileWarn ? "warnings" : "ok";
      if (fileError && !line.empty()) state += "; analysed";
      std::printf("%s: %s%s%s\n", path.c_str(), state.c_str(), line.empty() ? "" : ": ", line.c_str());
    }
    std::fflush(stdout);
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (many) {
    std::printf(
        "summary: %u files (%u ok, %u with warnings, %u failed), %u programs, %u procedures, %u ranges "
        "(%u reached), %u groups, %u recursive components, %u ranges can exit, %u unreachable procedures, "
        "%u GO TO targets out of range\n",
        tot.files, tot.clean, tot.warned, tot.failed, tot.programs, tot.sum.procs, tot.sum.ranges,
        tot.sum.processed, tot.sum.groups, tot.sum.recursive, tot.sum.canExit, tot.sum.unreachable,
        tot.sum.outside);
  }
  std::fflush(stdout);
  double dotSeconds = 0, pageSeconds = 0;
  size_t pageBytes = 0;
  if (html) {
    auto t0 = Clock::now();
    std::vector<std::string> graphs;
    graphs.reserve(page.programs.size());
    for (size_t i = 0; i < page.programs.size(); ++i) graphs.push_back(html_dot_source(page.programs[i], i));
    std::string why;
    std::vector<std::string> svgs = html_run_dot(graphs, why);
    page.dotRan = svgs.size() == graphs.size();
    page.dotNote = why;
    if (!page.dotNote.empty()) std::fprintf(stderr, "vetaid-cobol: %s\n", page.dotNote.c_str());
    for (size_t i = 0; i < svgs.size() && i < page.programs.size(); ++i) page.programs[i].svg = std::move(svgs[i]);
    auto t1 = Clock::now();
    std::string doc = html_page(page);
    pageBytes = doc.size();
    FILE* f = std::fopen(htmlPath.c_str(), "wb");
    bool written = f && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "%s: error: cannot write the HTML page\n", htmlPath.c_str());
      status = 2;
    }
    dotSeconds = std::chrono::duration<double>(t1 - t0).count();
    pageSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  }
  if (timing && html)
    std::fprintf(stderr, "timing: html page %zu bytes; graphs laid out by dot %.1f ms, page made and written %.1f ms\n",
                 pageBytes, dotSeconds * 1e3, pageSeconds * 1e3);
  if (timing)
    std::fprintf(stderr, "timing: %u files, %llu bytes; read %.1f ms, scan %.1f ms, analysis %.1f ms\n", tot.files,
                 static_cast<unsigned long long>(bytes), readSeconds * 1e3, scanSeconds * 1e3, driveSeconds * 1e3);
  return status;
}
