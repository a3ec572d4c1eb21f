// A baseline: the findings of an accepted earlier run, read from its SARIF
// log, so that a run can tell its new findings from those already known.
// Findings are matched by fingerprint (facts/fingerprint.h); a match whose
// message differs other than in its numbers (the lines a message quotes
// move with the text) is "updated". Portable.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/cobol/facts/findings.h"

namespace vetaid::cobol {

enum class BaselineState : uint8_t { New, Unchanged, Updated };

// "new", "unchanged", "updated": SARIF's names. Cannot fail.
const char* baseline_state_name(BaselineState s) noexcept;

struct Baseline {
  struct Entry {
    std::string message;   // the result's message, numbers masked
    std::string result;    // the result object as the log held it (JSON), when kept
  };
  std::string path;                                   // as given
  std::unordered_map<std::string, Entry> byPrint;     // fingerprint -> its first result
  std::vector<std::string> order;                     // the fingerprints in the log's order
};

// Reads the SARIF log at `path`. Returns false with `error` set to one line
// naming the file and the reason when it cannot be read, is not a SARIF
// log, or holds results without our fingerprint or with a fingerprint of
// another version. Results the log marks absent are left out (they were
// not findings of that run). Entry::result is kept only with `results`
// (what lists the absent ones needs it; matching does not). Throws nothing
// but std::bad_alloc.
bool baseline_read(const std::string& path, Baseline& out, std::string& error, bool results = true);

// The same, from the log's text (`path` only names it in messages).
bool baseline_parse(const std::string& text, const std::string& path, Baseline& out, std::string& error,
                    bool results = true);

// The state of a finding of this run with that fingerprint and message.
// Cannot fail.
BaselineState baseline_state(const Baseline& b, const std::string& fingerprint, const std::string& message);

// A message with each number that stands alone (not part of a name such
// as 100-INIT) replaced by "#", for comparing messages across runs.
// Cannot fail.
std::string baseline_mask(const std::string& message);

}  // namespace vetaid::cobol
