// The totals of a run over several files and the line that states them.
#include "cli/cobol/app/summary.h"

namespace vetaid::cobol {

// Folds one outcome at a time into running totals, which summary_line later prints and
// summary_status turns into the exit status. Nothing is reset, so passing an outcome twice counts
// it twice.
void summary_add(Totals& tot, const FileOutcome& o) {
  // Writer also indexes its file list with this count: the current file before the call, the next
  // one after, so it must rise by exactly one per outcome.
  ++tot.files;
  switch (o.state) {
    case FileState::Clean: ++tot.clean; break;
    case FileState::Warned: ++tot.warned; break;
    case FileState::Failed: ++tot.failed; break;
  }
  tot.programs += o.programs;
  tot.sum.procs += o.sum.procs;
  tot.sum.ranges += o.sum.ranges;
  tot.sum.processed += o.sum.processed;
  tot.sum.groups += o.sum.groups;
  tot.sum.recursive += o.sum.recursive;
  tot.sum.canExit += o.sum.canExit;
  tot.sum.unreachable += o.sum.unreachable;
  tot.sum.outside += o.sum.outside;
  tot.sum.findings += o.sum.findings;
  tot.sum.unchanged += o.sum.unchanged;
  tot.sum.updated += o.sum.updated;
  // One failing outcome keeps the flag set whatever follows.
  tot.failing |= o.failing;
}

std::string summary_line(const Totals& t) {
  auto n = [](uint32_t v) { return std::to_string(v); };
  return "summary: " + n(t.files) + " files (" + n(t.clean) + " ok, " + n(t.warned) + " with warnings, " +
         n(t.failed) + " failed), " + n(t.programs) + " programs, " + n(t.sum.procs) + " procedures, " +
         n(t.sum.ranges) + " ranges (" + n(t.sum.processed) + " reached), " + n(t.sum.groups) + " groups, " +
         n(t.sum.recursive) + " recursive components, " + n(t.sum.canExit) + " ranges can exit, " +
         n(t.sum.unreachable) + " unreachable procedures, " + n(t.sum.outside) + " GO TO targets out of range, " + n(t.sum.findings) + " findings\n";
}

// Failure outranks findings: failed = 1 with failing = true gives 2, failed = 0 with failing =
// true gives 1.
int summary_status(const Totals& t) { return t.failed ? 2 : t.failing ? 1 : 0; }

}  // namespace vetaid::cobol
