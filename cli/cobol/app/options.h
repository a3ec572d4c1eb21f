// vetaid-cobol's command line: every option in one record, one parser that
// fills it, and the --help and --version texts made from the same table of
// options, so that an option is written down once.
#pragma once

#include <string>
#include <vector>

#include "cli/cobol/facts/findings.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::cobol {

enum class Output { Report, Json, Calls, Dot, Gcc, Lsp };

struct Options {
  Output output = Output::Report;
  std::string outputFlag;           // the option that chose `output` (conflict messages)
  bool compilerView = false;        // --compiler-view: the library's groups and components in the report
  ScanOptions scan;                 // --free/--fixed, -I (scan.cache stays null here)
  std::string formatFlag;           // the option that chose scan.format
  bool timing = false;              // phase times on standard error, for the benchmark
  unsigned jobs = 0;                // --jobs; 0: one per core (1 for a single file)
  std::vector<std::string> exts;    // --ext: file name endings taken from folders (".cbl")
  bool extsGiven = false;           // --ext seen: it replaces the default list
  std::vector<std::string> inputs;  // FILE, folder or @LIST, in the order given
  bool help = false, version = false;
  bool listArgOptions = false;      // internal: --argument-options
  bool worker = false;              // internal: a worker process of --jobs
  std::vector<std::string> optionArgs;  // the options as given (without operands): a worker's command line
  // findings
  std::string sarifPath;            // --sarif: the SARIF log of the run goes there
  RuleSet rules;                    // --disable, --enable
  bool failOn = false;              // --fail-on given: exit 1 when a finding meets failLevel
  Severity failLevel = Severity::Error;
  std::string baselinePath;         // --baseline: the SARIF log of an accepted run
  std::string writeBaselinePath;    // --write-baseline: this run's log, for a later --baseline
  // html
  std::string htmlPath;             // --html: the page to write ("" none)
};

// The endings recognised as COBOL programs when a folder is walked
// (compared without regard to case).
std::vector<std::string> options_default_exts();

// Parses argv[1..argc) into `o`. Returns false with `error` set to one line
// (without the program's name) when the command line is wrong: an unknown
// option, an option missing its argument, a bad value, conflicting
// options, a -I folder that does not exist. Throws nothing but
// std::bad_alloc.
bool options_parse(int argc, char** argv, Options& o, std::string& error);

// The --help text (usage, every option, the exit statuses). Cannot fail.
std::string options_help();

// The --version line. Cannot fail.
std::string options_version();

// The spellings of the options that take their argument as the next word,
// one a line (for scripts that must tell options from operands). Cannot
// fail.
std::string options_with_argument();

}  // namespace vetaid::cobol
