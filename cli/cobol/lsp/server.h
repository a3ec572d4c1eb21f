// The language server of vetaid-cobol: the Language Server Protocol over a
// pair of descriptors (standard input and output), for editors to show the
// PERFORM-range findings as the user types and to navigate between
// procedures.
//
// What it answers: initialize, shutdown, textDocument/definition,
// references, hover, documentSymbol and codeAction (cli/cobol/lsp/actions.h); it takes the notifications
// initialized, exit, didOpen, didChange (full and incremental), didSave,
// didClose, $/cancelRequest and workspace/didChangeConfiguration, and asks
// the client for workspace/configuration (section "vetaid") when the client
// can answer. Settings, from initializationOptions or the configuration:
//   { "copyDirs": ["copy", "/abs/cpy"],  // -I folders; relative ones from the workspace root
//     "sourceFormat": "fixed" | "free" | "variable",
//     "disable": ["alter"], "enable": [],  // rules, after the command line's --disable/--enable
//     "debounceMs": 20,                   // quiet time before analysing a change that follows an analysis
//     "analysisTimeoutMs": 20000,         // an analysis running longer is stopped
//     "baseline": "vetaid-baseline.sarif", // findings it holds are hints; relative to the workspace root
//     "baselineFindings": "hint" | "hide" }
// (either at the top level or under "vetaid").
//
// Diagnostics are published per file after an analysis. A change after a
// quiet spell is analysed at once; changes that follow within the debounce
// time of the last analysis wait until no change has come for that long,
// so that a burst of changes gives one analysis of the last text.
#pragma once

#include "cli/cobol/lsp/model.h"

namespace vetaid::lsp {

// Serves until the client sends exit or closes the input. Returns the exit
// status: 0 after shutdown and exit, 1 otherwise. Cannot fail.
int lsp_serve(int in, int out, const Settings& defaults);

// Serves on standard input and output, as `vetaid-cobol --lsp` does: the
// protocol gets a descriptor of its own and whatever else writes to
// standard output goes to standard error; a client gone away ends the
// server instead of a SIGPIPE. `copyDirs` are made absolute from the
// current folder. Returns the exit status.
int lsp_run_stdio(Settings defaults);

}  // namespace vetaid::lsp
