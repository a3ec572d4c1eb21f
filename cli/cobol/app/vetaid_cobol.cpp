// vetaid-cobol: the PERFORM-range report of COBOL programs. Scans each file's
// procedure divisions, makes the collection calls through the library's
// exports exactly as a compiler does, runs the analysis, the perform graph,
// recursion resolution and GOBACK propagation, reads the results back and
// prints them. `vetaid-cobol --help` lists the options.
//
// With no FILE it analyses the bundled example program. Output: a readable
// report per program ending with its findings (one line per file, its
// findings and a summary when several files are given); --format gcc the
// findings alone; --json the replay tool's result document plus names,
// source lines, per-range facts and findings; --calls the call script
// (vetaid-replay reproduces the run); --dot the graph of ranges in Graphviz
// DOT; --sarif FILE the findings of the run as SARIF besides; --html FILE
// the run's HTML page besides (cli/cobol/html.h).
//
// Exit status: 0 when every file was analysed; 1 when --fail-on is given
// and some finding meets it; 2 when some file could not be analysed
// (unreadable, not COBOL, no PROCEDURE DIVISION, truncated, over the
// analysis's limits), the SARIF log or the HTML page cannot be written or
// the command line is wrong; 3 when the library cannot be loaded or lacks
// the analysis.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cobol/app/example_cbl.h"
#include "cli/cobol/out/html.h"
#include "cli/cobol/app/inputs.h"
#include "cli/cobol/app/jobs.h"
#include "cli/cobol/app/options.h"
#include "cli/cobol/app/platform.h"
#include "cli/cobol/app/run.h"
#include "cli/cobol/app/summary.h"
#include "cli/cobol/out/stopping.h"
#ifdef VETAID_LSP
#include "cli/cobol/lsp/server.h"
#endif

using namespace vetaid::cobol;

namespace {

void put(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int command_line_error(const std::string& error) {
  std::fprintf(stderr, "vetaid-cobol: %s\nTry 'vetaid-cobol --help' for the options.\n", error.c_str());
  return 2;
}

// Writes each outcome as it comes, in the order of the files, and counts
// them; a progress line on standard error when it is a terminal.
struct Writer {
  const std::vector<std::string>& files;
  bool progress;
  Totals tot;
  FileOutcome timing;
  std::vector<std::string> sarif;  // --sarif: the results of every file, in order
  HtmlRun page;
  std::vector<MissingMember> missing;  // of every file, in order
  std::vector<SarifNotification> notes;  // --sarif: the files not analysed, the folders skipped

  void operator()(FileOutcome& o) {
    if (o.state == FileState::Failed)
      notes.push_back({o.failFile.empty() ? files[tot.files] : o.failFile, o.failLine, o.failMessage, true});
    for (HtmlPart& p : o.html) page.parts.push_back(std::move(p));
    if (!o.htmlFailure.empty()) page.failed.push_back(std::move(o.htmlFailure));
    bool hasErr = false;
    for (const auto& c : o.chunks) hasErr |= c.first == 2;
    if (progress && hasErr) std::fprintf(stderr, "\r\033[K");
    run_write(o);
    summary_add(tot, o);
    timing.bytes += o.bytes;
    timing.readSeconds += o.readSeconds;
    timing.scanSeconds += o.scanSeconds;
    timing.driveSeconds += o.driveSeconds;
    for (std::string& r : o.sarif) sarif.push_back(std::move(r));
    for (MissingMember& m : o.missing) missing.push_back(std::move(m));
    if (progress && tot.files < files.size())
      std::fprintf(stderr, "\r[%u/%zu] %s\033[K", tot.files + 1, files.size(), files[tot.files].c_str());
  }
};

// The files of the command line: the bundled example when none is given.
// What the folder walk skipped goes to standard error (and to `notes`).
bool collect_files(const Options& opts, std::vector<std::string>& files, std::vector<SarifNotification>& notes,
                   std::string& error) {
  if (opts.inputs.empty()) {
    files.push_back("bundled:payroll-demo.cbl");
    return true;
  }
  std::vector<std::string> warnings;
  bool listed = inputs_expand(opts, files, warnings, error);
  for (const std::string& w : warnings) {
    std::fprintf(stderr, "%s\n", w.c_str());
    size_t cut = w.find(": warning: ");
    notes.push_back({w.substr(0, cut), 0, cut == std::string::npos ? w : w.substr(cut + 11), false});
  }
  if (!listed) return false;
  if (files.empty()) error = "no programs to analyse (folders are searched for names ending in";
  for (size_t e = 0; files.empty() && e < opts.exts.size(); ++e) error += (e ? ", " : " ") + opts.exts[e];
  if (files.empty()) error += ")";
  return !files.empty();
}

// Lays out the graphs and writes the HTML page. Returns false, having said
// why, when the file cannot be written.
bool write_page(const Options& opts, Writer& w) {
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  html_layout(w.page);
  if (!w.page.dotNote.empty()) std::fprintf(stderr, "vetaid-cobol: %s\n", w.page.dotNote.c_str());
  auto t1 = Clock::now();
  std::string doc = html_page(w.page), why;
  bool written = platform_write_output(opts.htmlPath, doc, why);
  if (!written) std::fprintf(stderr, "%s: error: cannot write the HTML page: %s\n", opts.htmlPath.c_str(), why.c_str());
  if (opts.timing)
    std::fprintf(stderr, "timing: html page %zu bytes; dot %.1f ms, page made and written %.1f ms\n", doc.size(),
                 std::chrono::duration<double>(t1 - t0).count() * 1e3,
                 std::chrono::duration<double>(Clock::now() - t1).count() * 1e3);
  return written;
}

// The line that counts what --baseline kept out of the output.
std::string baseline_line(const Figures& sum) {
  std::string s = "baseline: " + std::to_string(sum.unchanged) + " unchanged findings not shown";
  if (sum.updated) s += ", nor " + std::to_string(sum.updated) + " whose message changed";
  return s + "; " + std::to_string(sum.findings) + " new\n";
}

// An output that names an input, or a name with a program's ending, would
// overwrite a program: most often the shell put it there ("--sarif *.cbl"
// makes the first program the output). Returns false with `error` set.
bool output_allowed(const Options& opts, const std::string& flag, const std::string& out,
                    const std::vector<std::string>& files, std::string& error) {
  namespace fs = std::filesystem;
  if (out.empty()) return true;
  const std::string leaf = fs::path(out).filename().string();
  for (const std::string& f : files) {
    std::error_code ec;
    if (fs::path(f).filename().string() != leaf) continue;  // the cheap test first
    if (f == out || fs::equivalent(f, out, ec)) {
      error = flag + " " + out + ": would overwrite the input " + f;
      return false;
    }
  }
  std::vector<std::string> endings = options_default_exts();
  endings.insert(endings.end(), opts.exts.begin(), opts.exts.end());
  if (inputs_has_ending(leaf, endings)) {
    error = flag + " " + out + ": would overwrite " + (fs::exists(out) ? "the COBOL source " : "a name for COBOL source ") +
            out + "; give the output another name";
    return false;
  }
  return true;
}

void write_timing(const Writer& w) {
  std::fprintf(stderr, "timing: %u files, %llu bytes; read %.1f ms, scan %.1f ms, analysis %.1f ms\n", w.tot.files,
               static_cast<unsigned long long>(w.timing.bytes), w.timing.readSeconds * 1e3,
               w.timing.scanSeconds * 1e3, w.timing.driveSeconds * 1e3);
}

// --lsp: the language server, with the command line's settings.
int serve_lsp(const Options& opts) {
  if (!opts.inputs.empty()) return command_line_error("--lsp takes no FILE: the editor sends the documents");
#ifdef VETAID_LSP
  vetaid::lsp::Settings settings;
  settings.scan = opts.scan;
  settings.rules = opts.rules;
  settings.baselinePath = opts.baselinePath;
  return vetaid::lsp::lsp_run_stdio(settings);
#else
  return command_line_error("--lsp needs the native vetaid-cobol");
#endif
}

// The SARIF log to --sarif (each result with its state against the
// baseline) and the one meant for --write-baseline (the results alone),
// each replacing its file whole. Returns false, having said why, when one
// cannot be written.
bool write_sarif_logs(const Options& opts, const RunContext& ctx, const Writer& w) {
  bool ok = true;
  std::string error;
  auto write = [&](const std::string& path, bool states) {
    if (path.empty()) return;
    if (!platform_write_output(path, run_sarif(ctx, w.sarif, w.notes, w.tot.failed == 0, states), error)) {
      std::fprintf(stderr, "%s: error: cannot write the SARIF log: %s\n", path.c_str(), error.c_str());
      ok = false;
    }
  };
  write(opts.writeBaselinePath, false);
  write(opts.sarifPath, true);
  return ok;
}

// What follows the files: the run's notes on missing copy members, the
// summary, the page, the times and the SARIF logs; returns the exit status.
int finish_run(const Options& opts, const RunContext& ctx, Writer& w) {
  if (!w.missing.empty()) {
    std::string notes = run_missing_notes(w.missing, opts.scan.copyDirs);
    std::fflush(stdout);
    std::fwrite(notes.data(), 1, notes.size(), stderr);
  }
  if (ctx.many) put(summary_line(w.tot));
  if (ctx.hasBaseline && (opts.output == Output::Report || opts.output == Output::Gcc))
    put(baseline_line(w.tot.sum));
  bool pageWritten = opts.htmlPath.empty() || write_page(opts, w);
  if (opts.timing) write_timing(w);
  int status = summary_status(w.tot);
  if (!write_sarif_logs(opts, ctx, w)) status = 2;
  if (!pageWritten) status = std::max(status, 2);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform_init();
  stop_install();
  platform_raise_file_limit();
  Options opts;
  std::string error;
  if (!options_parse(argc, argv, opts, error)) return command_line_error(error);
  if (opts.help) return put(options_help()), 0;
  if (opts.version) return put(options_version()), 0;
  if (opts.listArgOptions) return put(options_with_argument()), 0;
  if (opts.output == Output::Lsp) return serve_lsp(opts);

  vetaid::replay::ReplayApi api;
  if (!platform_api(api, error)) {
    std::fprintf(stderr, "vetaid-cobol: %s\n", error.c_str());
    return 3;
  }
  RunContext ctx;
  if (opts.worker) {
    run_prepare(ctx, api, opts, 2, nullptr);
    if (!run_load_baseline(ctx, error)) return std::fprintf(stderr, "vetaid-cobol: %s\n", error.c_str()), 2;
    return jobs_worker(ctx);
  }
  std::vector<std::string> files;
  std::vector<SarifNotification> walkNotes;
  if (!collect_files(opts, files, walkNotes, error)) return command_line_error(error);
  if (!output_allowed(opts, "--sarif", opts.sarifPath, files, error) ||
      !output_allowed(opts, "--write-baseline", opts.writeBaselinePath, files, error) ||
      !output_allowed(opts, "--html", opts.htmlPath, files, error))
    return command_line_error(error);
  const bool example = opts.inputs.empty();
  run_prepare(ctx, api, opts, files.size(), example ? PAYROLL_DEMO_CBL : nullptr);
  if (!run_load_baseline(ctx, error)) return std::fprintf(stderr, "vetaid-cobol: %s\n", error.c_str()), 2;

  // By default one worker per core, but none that would cost more to start
  // than its share of the files takes.
  size_t jobs = opts.jobs ? opts.jobs : platform_cores();
  if (!opts.jobs) jobs = std::min(jobs, (files.size() + platform_files_per_worker() - 1) / platform_files_per_worker());
  jobs = std::min(jobs, files.size());
  Writer w{files, ctx.many && platform_stderr_is_tty(), {}, {}, {}, {}, {}, std::move(walkNotes)};
  if (w.progress) std::fprintf(stderr, "[1/%zu] %s\033[K", files.size(), files[0].c_str());
  if (jobs <= 1)
    for (const std::string& f : files) {
      FileOutcome o = run_file(ctx, f);
      w(o);
    }
  else
    jobs_run(ctx, files, static_cast<unsigned>(jobs), std::ref(w));
  if (w.progress) std::fprintf(stderr, "\r\033[K");
  return finish_run(opts, ctx, w);
}
