// Drives vetaid.dll for one scanned program exactly as the compiler does:
// the collection calls, analyse_performs, the perform graph, the GOBACK
// bytes and the result queries, through the exports that GetProcAddress
// finds; then reads back what vetaid-cobol reports.
#pragma once

#include <string>

#include "cli/cobol/facts/results.h"
#include "cli/cobol/front/scanner.h"
#include "cli/calls/replay.h"

namespace vetaid::cobol {

// Runs the analysis of `prog` twice (mode 1 for each range's own
// procedures, then mode 0 for groups, the graph and everything else) and
// fills `res`; with `json` set it also runs the replay tool's document for
// the same calls into `*json`. Returns false, with `error` set, when the
// program has no calls (nothing is then called). Exhausted memory inside
// the library ends the process, as it does for the compiler.
bool drive_program(const replay::ReplayApi& api, const ScanResult& scan, const Program& prog, Results& res,
                   std::string* json, std::string& error);

// Checks the calls of `prog` against the compiler's calling order as the
// replay tool's script parser does. Returns false with `error` set when they
// break it. Throws nothing but std::bad_alloc.
bool drive_check_calls(const ScanResult& scan, const Program& prog, std::string& error);

}  // namespace vetaid::cobol
