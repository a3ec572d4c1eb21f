// The totals of a vetaid-cobol run over several files: the summary line of
// the report and the exit status.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cobol/facts/results.h"
#include "cli/cobol/app/run.h"

namespace vetaid::cobol {

struct Totals {
  uint32_t files = 0, withoutFindings = 0, withFindings = 0, members = 0, failed = 0, programs = 0;
  uint32_t warned = 0;  // files whose reading gave warnings (on standard error)
  Figures sum;
  bool failing = false;  // some finding met --fail-on
};

// Counts one file's outcome. Cannot fail.
void summary_add(Totals& tot, const FileOutcome& out);

// "summary: N files: A without findings, B with findings (...); C could not
// be analysed\n", then a line of what the programs hold. Cannot fail.
std::string summary_line(const Totals& tot);

// 2 when some file failed, 1 when some finding met --fail-on, else 0.
int summary_status(const Totals& tot);

}  // namespace vetaid::cobol
