// The totals of a run over several files and the line that states them.
#include "cli/cobol/app/summary.h"

namespace vetaid::cobol {

void summary_add(Totals& tot, const FileOutcome& o) {
  ++tot.files;
  if (o.state == FileState::Failed) ++tot.failed;
  else if (o.state == FileState::Member) ++tot.members;
  else ++(o.sum.findings ? tot.withFindings : tot.withoutFindings);
  if (o.state == FileState::Warned) ++tot.warned;
  tot.programs += o.programs;
  report_figures_add(tot.sum, o.sum);
  tot.failing |= o.failing;
}

// "253 files: 201 without findings, 52 with findings (3 errors, 118
// warnings); 0 could not be analysed", then what was found in the
// programs on a line of its own.
std::string summary_line(const Totals& t) {
  auto n = report_count;
  std::string s = "summary: " + n(t.files, "file", "files") + ": " + std::to_string(t.withoutFindings) +
                  " without findings, " + std::to_string(t.withFindings) + " with findings";
  if (t.sum.findings) s += " (" + report_finding_counts(t.sum) + ")";
  if (t.members) s += ", " + n(t.members, "copy member", "copy members") + " (not analysed alone)";
  s += "; " + std::to_string(t.failed) + " could not be analysed";
  if (t.warned) s += "; " + n(t.warned, "file", "files") + " gave warnings when read (on standard error)";
  s += "\n  " + n(t.programs, "program", "programs") + ", " + n(t.sum.procs, "procedure", "procedures") + ", " +
       n(t.sum.ranges, "PERFORM range", "PERFORM ranges") + " (" + std::to_string(t.sum.processed) + " reached), " +
       std::to_string(t.sum.canExit) + " can end the program, " + std::to_string(t.sum.recursive) +
       " recursive, " + n(t.sum.unreachable, "unreachable procedure", "unreachable procedures") + ", " +
       n(t.sum.outside, "GO TO target", "GO TO targets") + " out of range\n";
  return s;
}

int summary_status(const Totals& t) { return t.failed ? 2 : t.failing ? 1 : 0; }

}  // namespace vetaid::cobol
