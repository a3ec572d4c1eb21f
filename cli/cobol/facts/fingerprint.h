// The identity of a finding across runs, for baselines: made from what the
// finding is about (its rule, the program's PROGRAM-ID, the procedures it
// names, the text of the statement it stands at), never from line numbers
// or the file's path, so that it survives lines inserted or removed above
// it and the file being moved or renamed. Portable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/cobol/facts/findings.h"

namespace vetaid::cobol {

// The key under which SARIF's partialFingerprints holds ours. Its version
// changes whenever what the fingerprint is made of changes, so that a
// baseline of another version is refused rather than misread.
inline constexpr const char* kFingerprintPrefix = "vetaidFingerprint/v";
inline constexpr int kFingerprintVersion = 1;
std::string fingerprint_key();  // "vetaidFingerprint/v1"

// The statement text a fingerprint is made from: line `line` of `text`
// from `column` (1-based, tabs expanded; 0: after the sequence and
// indicator areas when the line has them) to column 72 (to the line's end
// when the column lies beyond it), without a `*>` comment, blanks removed,
// in upper case. Cannot fail.
std::string fingerprint_statement(std::string_view text, uint32_t line, uint32_t column);

// The same, of one line's text already at hand. Cannot fail.
std::string fingerprint_line(std::string_view lineText, uint32_t column);

// Sets Finding::fingerprint on each of one program's findings: 16 hex
// digits of a hash of the parts above, then ":" and an occurrence number
// (1, 2, ... over the findings with the same parts, in their order).
// Cannot fail.
void fingerprint_assign(const ScanResult& scan, const Program& prog, std::vector<Finding>& findings);

}  // namespace vetaid::cobol
