// The outputs of vetaid-cobol for one program, made from its scan, the
// library's results, the per-range facts and the findings: the readable
// report, the one-line summary, Graphviz DOT, the keys vetaid-cobol adds to
// the replay tool's JSON document, and SARIF over a whole run. Portable;
// none of them can fail (exhausted memory throws std::bad_alloc).
#pragma once

#include <string>
#include <vector>

#include "cli/cobol/facts/facts.h"
#include "cli/cobol/facts/findings.h"
#include "cli/cobol/facts/results.h"

namespace vetaid::cobol {

// Readable report of one program, ending with its findings in gcc form.
// `compilerView` adds what the library tells the compiler: the groups of
// overlapping ranges, the perform graph's components and their answers.
std::string report_text(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                        const std::vector<Finding>& findings, bool compilerView = false);

// Counts shown in the report and the summary.
struct Figures {
  uint32_t procs = 0, ranges = 0, processed = 0, groups = 0, recursive = 0, canExit = 0, unreachable = 0,
           outside = 0, findings = 0;
  uint32_t errors = 0, warnings = 0, notes = 0;  // the findings by severity
  uint32_t unchanged = 0, updated = 0;  // --baseline: findings it holds, not shown (nor in `findings`)
};
Figures report_figures(const Program& prog, const Results& res, const Facts& facts,
                       const std::vector<Finding>& findings);

// Adds the counts of `more` to `sum`. Cannot fail.
void report_figures_add(Figures& sum, const Figures& more);

// "no findings", or the findings by severity: "1 error, 3 warnings".
std::string report_finding_counts(const Figures& f);

// "1 program", "2 programs". Cannot fail.
std::string report_count(uint32_t n, const char* one, const char* many);

// One line for the many-files mode, without the file name.
std::string report_line(const Program& prog, const Figures& f);

// Graphviz digraph: a node per range, an edge per PERFORM.
std::string report_dot(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts);

// The keys that vetaid-cobol adds to the replay tool's result document,
// each line starting with a comma (no braces): "file", "program", "line",
// "procNames", "rangeNames", "components", then "flagNames", "rangeFacts",
// "cycles" and "findings".
std::string report_json_extra(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                              const std::vector<Finding>& findings);

// SARIF 2.1.0 over a whole run: results are added file by file, then the
// log is written with the rules that were on. `root` is the folder that
// relative artifact URIs are based on (%SRCROOT%), with forward slashes.
// The run's invocation says whether it succeeded and carries one
// notification per file that could not be analysed (or was skipped).
struct SarifNotification {
  std::string file;      // as the user named it
  uint32_t line = 0;     // 0: the file as a whole
  std::string message;
  bool error = true;     // else a warning
};
struct SarifLog {
  std::string root;
  std::vector<std::string> results;  // one JSON object each
  bool successful = true;            // every file was analysed
  std::vector<SarifNotification> notifications;
};
void report_sarif_add(SarifLog& log, const ScanResult& scan, const std::vector<Finding>& findings);
std::string report_sarif(const SarifLog& log, const RuleSet& rules, const std::string& version);

// Gives each result of the log its baselineState against the baseline
// (new, unchanged, updated) and adds the baseline's results that this run
// no longer has, as absent. Cannot fail.
struct Baseline;
void report_sarif_baseline(SarifLog& log, const Baseline& b);

// JSON string literal of s (with its quotes).
std::string json_string(const std::string& s);

}  // namespace vetaid::cobol
