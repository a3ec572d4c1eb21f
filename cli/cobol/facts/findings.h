// The findings of vetaid-cobol: what a reviewer of a program's PERFORM
// ranges would point at, each from a rule with a stable id, at the
// statement or procedure it is about. Made from the per-range facts.
// Portable. The rules are documented in docs/rules.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cobol/facts/facts.h"

namespace vetaid::cobol {

enum class Severity : uint8_t { Note, Warning, Error };

// "note", "warning", "error". Cannot fail.
const char* severity_name(Severity s) noexcept;

struct Location {
  uint16_t file = 0;               // index into ScanResult::files
  uint32_t line = 0;
  uint32_t column = 0;             // 0 when not known
  std::string message;             // what stands there (for related locations)
};

// A change to the source that removes a finding: `length` bytes at
// `where` (its line and 1-based column) become `replacement`. The editor's
// quick fix and SARIF's fix are made from the same record.
struct Fix {
  Location where;                  // where.message: the fix's title
  uint32_t length = 0;
  std::string replacement;
};

struct Finding {
  const char* rule = "";           // a RuleInfo::id
  Severity severity = Severity::Warning;
  Location where;
  std::string message;             // names the procedures and ranges
  std::vector<Location> related;   // the PERFORMs, GO TOs, cycle members
  std::vector<Fix> fixes;          // safe replacements, when one is known
  std::string fingerprint;         // set by fingerprint_assign (facts/fingerprint.h)
};

struct RuleInfo {
  const char* id;                  // stable: used by --disable, suppression comments, SARIF
  Severity severity;
  bool enabled;                    // on unless --enable asks for it
  const char* title;               // one line
  const char* help;                // how to fix, a few sentences
};

// Every rule, in a fixed order. Cannot fail.
const std::vector<RuleInfo>& findings_rules();

// The rule of that id, or null. Cannot fail.
const RuleInfo* findings_rule(const std::string& id);

// Which rules run: the defaults, then --disable and --enable in order.
struct RuleSet {
  std::vector<std::string> disabled, enabled;
  bool on(const RuleInfo& r) const;
};

// Findings of one program from the rules that are on, ordered by file,
// line, column and rule. Cannot fail.
std::vector<Finding> findings_compute(const ScanResult& scan, const Program& prog, const Results& res,
                                      const Facts& facts, const RuleSet& rules);

// Removes the findings whose line carries a suppression comment:
// `vetaid-ignore` in a `*>` comment or in columns 73 and on, alone (every
// rule) or followed by `:` and rule ids separated by commas or blanks; or
// whose line is just below lines that are such `*>` comments alone.
// `texts[i]` is the source of ScanResult::files[i] (missing or empty: no
// suppression in that file). Cannot fail.
void findings_suppress(std::vector<Finding>& findings, const std::vector<std::string>& texts);

// "file:line:column: warning: message [rule-id]" with the path as given
// (the column left out when not known). Cannot fail.
std::string findings_gcc_line(const ScanResult& scan, const Finding& f);

// Whether a finding of this severity meets --fail-on `level`. Cannot fail.
bool findings_meets(Severity s, Severity level) noexcept;

}  // namespace vetaid::cobol
