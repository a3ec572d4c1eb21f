// vetaid-cobol: the PERFORM-range report of COBOL programs. Scans each file's
// procedure divisions, makes the collection calls through the library's
// exports exactly as a compiler does, runs the analysis, the perform graph,
// recursion resolution and GOBACK propagation, reads the results back and
// prints them. `vetaid-cobol --help` lists the options.
//
// With no FILE it analyses the bundled example program. Output: a readable
// report per program (one line per file and a summary when several files
// are given); --json the replay tool's result document plus names and
// source lines; --calls the call script (vetaid-replay reproduces the run);
// --dot the perform graph in Graphviz DOT.
//
// Exit status: 0 when every file was analysed cleanly; 1 when some file
// drew warnings (an unknown or ambiguous procedure name, a copy member
// missing outside the procedure division); 2 when some file could not be
// analysed (unreadable, not COBOL, no PROCEDURE DIVISION, truncated, over
// the analysis's limits) or the command line is wrong; 3 when the library
// cannot be loaded or lacks the analysis.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cobol/example_cbl.h"
#include "cli/cobol/options.h"
#include "cli/cobol/platform.h"
#include "cli/cobol/run.h"
#include "cli/cobol/summary.h"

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

// Runs every file in order, writing each outcome as it comes, and counts
// them.
Totals run_all(RunContext& ctx, const std::vector<std::string>& files, FileOutcome& timing) {
  const bool progress = ctx.many && platform_stderr_is_tty();
  Totals tot;
  for (size_t f = 0; f < files.size(); ++f) {
    if (progress) std::fprintf(stderr, "\r[%zu/%zu] %s\033[K", f + 1, files.size(), files[f].c_str());
    FileOutcome o = run_file(ctx, files[f]);
    bool hasErr = false;
    for (const auto& c : o.chunks) hasErr |= c.first == 2;
    if (progress && hasErr) std::fprintf(stderr, "\r\033[K");
    run_write(o);
    summary_add(tot, o);
    timing.bytes += o.bytes;
    timing.readSeconds += o.readSeconds;
    timing.scanSeconds += o.scanSeconds;
    timing.driveSeconds += o.driveSeconds;
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  return tot;
}

}  // namespace

int main(int argc, char** argv) {
  platform_init();
  Options opts;
  std::string error;
  if (!options_parse(argc, argv, opts, error)) return command_line_error(error);
  if (opts.help) return put(options_help()), 0;
  if (opts.version) return put(options_version()), 0;

  std::vector<std::string> files = opts.inputs;
  const bool example = files.empty();
  if (example) files.push_back("bundled:payroll-demo.cbl");

  vetaid::replay::ReplayApi api;
  if (!platform_api(api, error)) {
    std::fprintf(stderr, "vetaid-cobol: %s\n", error.c_str());
    return 3;
  }
  RunContext ctx;
  run_prepare(ctx, api, opts, files.size(), example ? PAYROLL_DEMO_CBL : nullptr);
  FileOutcome timing;
  Totals tot = run_all(ctx, files, timing);
  if (ctx.many) put(summary_line(tot));
  if (opts.timing)
    std::fprintf(stderr, "timing: %u files, %llu bytes; read %.1f ms, scan %.1f ms, analysis %.1f ms\n", tot.files,
                 static_cast<unsigned long long>(timing.bytes), timing.readSeconds * 1e3, timing.scanSeconds * 1e3,
                 timing.driveSeconds * 1e3);
  return summary_status(tot);
}
