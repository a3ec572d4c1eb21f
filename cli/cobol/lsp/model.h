// What the language server knows of one document: the scan of its text as
// the editor holds it (copy members from the editor when they are open
// there, else from disk), the results of the PERFORM-range analysis of each
// of its programs, the findings made from them, and the navigation over
// procedures (definition, references, hover, outline).
//
// The analysis core keeps process-wide state and ends the process when
// memory runs out, so each analysis runs in a child process, one program at
// a time as the command-line tool runs it; a crash, exhausted memory or a
// hang there costs that analysis only (reported as an error of the file),
// never the server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cobol/facts/findings.h"
#include "cli/cobol/facts/baseline.h"
#include "cli/cobol/lsp/text.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::lsp {

struct Settings {
  cobol::ScanOptions scan;            // copy folders absolute; the cache is the model's own
  cobol::RuleSet rules;               // --disable, --enable
  uint32_t debounceMs = 20;           // quiet time before analysing a change that follows an analysis
  uint32_t timeoutMs = 20000;         // an analysis running longer is stopped
  std::string baselinePath;           // --baseline or "baseline": the SARIF log of an accepted run
  bool hideBaseline = false;          // "baselineFindings": "hide" leaves them out; else hints
  std::shared_ptr<const cobol::Baseline> baseline;  // read from baselinePath (null: none)
};

// Hint: a finding the baseline holds.
enum class Severity : uint8_t { Error, Warning, Note, Hint };

// A place in one of the scanned files: its line, and the procedure name
// that stands there (the word to point at), or a column when one is known.
struct Place {
  uint16_t file = 0;
  uint32_t line = 0;      // 1-based; 0: the file as a whole
  uint32_t column = 0;    // 1-based byte column; 0: find `word` on the line
  std::string word;
};

struct Related {
  Place at;
  std::string message;
};

// A replacement that removes a finding: `length` bytes at `at` become
// `replacement`; `title` says what it does.
struct FixEdit {
  Place at;
  uint32_t length = 0;
  std::string replacement, title;
};

struct Finding {
  std::string rule;
  Severity severity = Severity::Warning;
  Place at;
  std::string message;
  std::vector<Related> related;
  bool unnecessary = false;   // code that never runs (editors grey it out)
  std::vector<FixEdit> fixes;
  std::string fingerprint;    // the report's findings: as in SARIF
  bool baselined = false;     // the baseline holds it (shown as a hint)
};

// One PERFORM range of a program as the analysis left it.
struct RangeFact {
  uint16_t start = 0, end = 0;
  int canExit = -1;           // 1 performing it can end the program, 0 not, -1 unknown
  bool processed = false;     // an entry point reaches it
};

struct ProgramFacts {
  bool analysed = false;
  std::vector<uint8_t> reached;     // per procedure
  std::vector<RangeFact> ranges;    // per perform number with a pair
  std::vector<Finding> findings;
};

struct Model {
  std::string path;                 // of the document (file 0)
  int64_t version = 0;              // of the text scanned
  bool scanned = false;             // false: the text could not even be scanned
  cobol::ScanResult scan;
  std::vector<std::string> texts;   // per scanned file
  std::vector<std::vector<size_t>> lineStarts;
  bool analysed = false;
  std::vector<ProgramFacts> facts;  // per program, once analysed
  std::vector<Finding> fileFindings;  // of the file: input errors, failed analyses
};

// Scans `text` as the file `path`. `open` maps paths of documents open in
// the editor to their text, which is used instead of the disk for copy
// members. Cannot fail: a text that exhausts memory gives a model with
// `scanned` false and one finding saying so.
std::unique_ptr<Model> model_scan(const std::string& path, const std::string& text, int64_t version,
                                  const Settings& settings, const std::map<std::string, std::string>& open);

// Runs the analysis of every program of the model in a child process and
// fills `facts` and `fileFindings`. Cannot fail (a child that fails gives
// an error finding).
void model_analyse(Model& m, const Settings& settings);

// What the analysis of one program yields, computed in the child from the
// results the driver read back: the report's findings from the rules that
// are on, suppression comments applied, and each range's facts. Throws
// nothing but std::bad_alloc.
ProgramFacts model_program_facts(const cobol::ScanResult& scan, const cobol::Program& prog,
                                 const cobol::RuleSet& rules);

// Every finding of the model: those of the file, then per program.
std::vector<const Finding*> model_findings(const Model& m);

// A place as a range of LSP positions in its file (the word when it stands
// on the line, else the line's text). Cannot fail.
struct Span {
  Position from, to;
};
Span model_span(const Model& m, const Place& p) noexcept;

// The procedure a position names (file `file` of the model): a PERFORM,
// GO TO, ALTER or THRU target, a qualifier, or a procedure header.
struct Hit {
  int program = -1;
  uint16_t proc = 0;
};
bool model_hit(const Model& m, uint16_t file, Position pos, Hit& hit);

// The header of the procedure.
Place model_definition(const Model& m, const Hit& h);

// Every PERFORM, GO TO (ALTER included) and fall-in of the procedure, each
// with a short label; the header first when `declaration` is set.
std::vector<Related> model_references(const Model& m, const Hit& h, bool declaration);

// The hover text (Markdown) of the procedure.
std::string model_hover(const Model& m, const Hit& h);

// The outline of file `file`: programs, their sections and paragraphs.
struct Symbol {
  std::string name, detail;
  int kind = 0;            // LSP SymbolKind
  Span range, selection;
  std::vector<Symbol> children;
};
std::vector<Symbol> model_symbols(const Model& m, uint16_t file);

}  // namespace vetaid::lsp
