// One file of vetaid-cobol's run: read, scan, drive every program through
// the analysis and format what the chosen output asks for. The outcome is
// a record (what goes to standard output and error, in order, the file's
// state and its figures) so that the caller, or a worker process of
// --jobs, decides when it is written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/cobol/facts/baseline.h"
#include "cli/cobol/out/html.h"
#include "cli/cobol/app/options.h"
#include "cli/cobol/out/report.h"
#include "cli/cobol/facts/results.h"
#include "cli/cobol/front/scanner.h"
#include "cli/calls/replay.h"

namespace vetaid::cobol {

// Member: a copy member among the programs (no IDENTIFICATION or
// PROCEDURE DIVISION), noted and not analysed alone.
enum class FileState : uint8_t { Clean, Warned, Member, Failed };

// A COPY whose member was not found outside the procedure division: the
// member as written, where the COPY stands ("file:line") and the program
// that holds it ("file (PROGRAM)").
struct MissingMember {
  std::string member, where, user;
};

struct FileOutcome {
  FileState state = FileState::Clean;
  uint32_t programs = 0;  // analysed
  Figures sum;            // over those programs
  // Text for standard output (stream 1) and standard error (stream 2), in
  // the order it was made.
  std::vector<std::pair<uint8_t, std::string>> chunks;
  // --html: the parts of the page of the programs analysed, and the line
  // of the file when it could not be analysed.
  std::vector<HtmlPart> html;
  std::string htmlFailure;
  uint64_t bytes = 0;  // --timing
  double readSeconds = 0, scanSeconds = 0, driveSeconds = 0;
  // findings
  bool failing = false;               // some finding meets --fail-on
  std::vector<std::string> sarif;     // --sarif: a result object per finding
  // Copy members missing outside a procedure division: the run gives one
  // note per member, naming every program that uses it.
  std::vector<MissingMember> missing;
  // A file that could not be analysed: its first error and where it stands
  // (the file or copy member, 0 for the file as a whole), for SARIF's
  // notifications.
  std::string failFile, failMessage;
  uint32_t failLine = 0;
};

struct RunContext {
  const replay::ReplayApi* api = nullptr;
  const Options* opts = nullptr;
  ScanOptions scan;       // opts->scan with the cache below
  CopyCache cache;        // copy members found so far, shared by the files of a run
  bool many = false;      // several files in the report: one line per file
  const char* example = nullptr;  // the bundled example's text instead of a file
  std::string sarifRoot;          // --sarif: the folder relative file names start from
  Baseline baseline;              // --baseline, once run_load_baseline has read it
  bool hasBaseline = false;
};

// Reads --baseline's log into ctx (nothing to do without the option).
// Returns false with `error` set to one line naming the file and why.
bool run_load_baseline(RunContext& ctx, std::string& error);

// The notes of a run on its missing copy members, one per member in the
// order of first use: "where: note: copy member X not found (outside the
// PROCEDURE DIVISION); used by N programs: a.cbl (A), ...; searched each
// program's folder, DIR (add its folder with -I DIR)", where DIR are the
// -I folders. Cannot fail.
std::string run_missing_notes(const std::vector<MissingMember>& missing, const std::vector<std::string>& copyDirs);

// Makes `ctx` ready for a run over `files` files. Cannot fail.
void run_prepare(RunContext& ctx, const replay::ReplayApi& api, const Options& opts, size_t files,
                 const char* example);

// Analyses the file at `path`. Cannot fail: memory exhausted while the file
// is read, scanned or reported makes it the file's error ("out of memory
// while analysing big.cbl") and the run goes on; exhausted memory inside
// the library ends the process (a worker's: the file's error again).
FileOutcome run_file(RunContext& ctx, const std::string& path);

// The line of a file that could not be analysed because its worker died
// (`why`: "killed by signal 11 (Segmentation fault)"). Cannot fail.
FileOutcome run_lost_file(const RunContext& ctx, const std::string& path, const std::string& why);

// The SARIF log of a run: the outcomes' results, and its invocation with
// `notes` (a file that could not be analysed, a folder skipped) and whether
// it succeeded; with `states` under --baseline, each result's
// baselineState and the baseline's results this run lacks as absent.
// Throws nothing but std::bad_alloc.
std::string run_sarif(const RunContext& ctx, const std::vector<std::string>& results,
                      const std::vector<SarifNotification>& notes, bool successful, bool states);

// Writes the outcome's text to standard output and error and flushes both.
void run_write(const FileOutcome& out);

// Serialised form of an outcome, for the pipe from a worker. The reader
// returns false when `data` is not a whole outcome.
std::string run_encode(const FileOutcome& out);
bool run_decode(const std::string& data, FileOutcome& out);

}  // namespace vetaid::cobol
