// A scanner for the procedure division of COBOL source: the front end of
// vetaid-cobol. It turns a source file into, per program, the procedures in
// source order (with names and source lines) and the sequence of collection
// calls that a compiler makes to the PERFORM-range analysis (init_pridx,
// start_sect, add_goto, add_perform, ..., fini_goto_prfm_list, the entry-point
// records). It is portable C++ with no Windows dependency, so it is tested
// natively under AddressSanitizer and fuzzed; the driver replays the calls
// through vetaid.dll.
//
// What it reads:
// - fixed format (sequence area, indicator column with `*` and `/` comments,
//   `-` continuation and `D` debug lines, areas A and B, columns 73 and on
//   ignored) and free format, switched by `>>SOURCE [FORMAT] [IS] FREE|FIXED`
//   or `$SET SOURCEFORMAT"FREE"`; words are case-insensitive; literals,
//   `*>` comments, comment entries of the identification division and
//   EXEC ... END-EXEC blocks are skipped;
// - only as much of the other divisions as it takes to find programs
//   (IDENTIFICATION DIVISION, PROGRAM-ID, END PROGRAM) and WITH DEBUGGING
//   MODE; debug lines count as source only after that clause;
// - COPY statements (and EXEC SQL INCLUDE), whose members are looked up in
//   the including file's folder and the copy folders given, with REPLACING
//   applied to whole words and pseudo-text; REPLACE statements likewise for
//   the text that follows them;
// - SORT and MERGE INPUT/OUTPUT PROCEDURE phrases, which perform a range.
//
// How a program maps onto the analysis:
// - Procedures are numbered in source order: each section and paragraph,
//   an unnamed paragraph when statements come before the first name, and a
//   label for each ENTRY statement (a further point of entry inside its
//   paragraph). The reach of a procedure is 1 unless it is the first of the
//   program, the first of the declaratives or of the part after them, a
//   declarative section, or follows a procedure whose last statement at the
//   outer level is an unconditional GO TO, STOP RUN, GOBACK, EXIT PROGRAM or
//   EXEC CICS RETURN/XCTL.
// - Entry points: the first procedure after the declaratives (the start of
//   the program), then one per ENTRY statement in source order. With k entry
//   points the table has k trailing procedures after the program's own n:
//   the analysis ends every entry point's range at procedure
//   procCount - k = n. Procedure n stands for falling off the end of the
//   procedure division: it is reached by falling through from procedure
//   n - 1 and carries an exit from the program; procedures n + 1 .. n + k - 1
//   are padding that nothing reaches.
// - Declarative sections run when the runtime raises their condition and
//   return to where it was raised, as if performed; each one is recorded as
//   a PERFORM of that section from the program's first procedure, so that it
//   is analysed as a range, is reached, and can end the program.
// - A change of segment number between sections (no number counts as 0)
//   calls end_para, end_sect and end_seg; the end of the procedure division
//   does too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vetaid.h"
#include "cli/calls/calls.h"

namespace vetaid::cobol {

// Limits of the analysis (vetaid.h): procedure numbers are 16-bit with
// 0xFFFF meaning none, and the perform map holds at most 65,023 ranges.
constexpr uint32_t MAX_PROCS = VETAID_MAX_PROCS;
constexpr uint32_t MAX_RANGES = VETAID_MAX_RANGES;

// Reference formats: fixed (indicator in column 7, text to column 72),
// free, and variable (as fixed, with text to column 250).
enum class SourceFormat : uint8_t { Fixed, Free, Variable };

enum class ProcKind : uint8_t {
  Section,
  Paragraph,
  Label,     // an ENTRY point inside a paragraph
  Tail,      // a trailing procedure that stands for the end of the program
};

// One procedure of a program, in procedure-number order.
struct Procedure {
  std::string name;        // upper case; empty for an unnamed paragraph
  ProcKind kind;
  uint16_t file;           // index into ScanResult::files
  uint32_t line;           // source line of its header (or first statement)
  uint16_t column = 0;     // column of the header's name (or of the first
                           // statement's first word), from 1, tabs expanded
  uint16_t section;        // number of the section it lies in, or 0xFFFF
  uint16_t lastProc;       // sections and paragraphs: last procedure in it
  int32_t segment;         // sections: priority number (0 when none)
  bool reach;              // control may fall in from the procedure before
  bool declarative;        // lies in the DECLARATIVES
  bool falls;              // control may fall out of its end
  bool statements = false; // holds statements of its own (a section header
                           // followed at once by a paragraph holds none)
  uint32_t useLine = 0;    // declarative sections: line of the USE statement
  uint16_t useColumn = 0;  // (and column of USE); 0 when it has none
  std::string spelt;       // the name as its header writes it (case kept);
                           // empty when it cannot be told
  bool exitOnly = false;   // paragraphs: its one statement is EXIT
  bool loneGoto = false;   // paragraphs: its one statement is a GO TO with at
                           // most one target (what ALTER may change)
};

// The calls a program becomes: the replay tool's call vocabulary, made from
// the library's export list (the collection exports, then `entry` and
// `analyse_performs`).
using CallOp = replay::Op;

// The name of an export (or of the `entry` pseudo-call), as the replay tool's
// call scripts write it. Cannot fail.
inline const char* cobol_call_name(CallOp op) noexcept { return replay::op_name(op); }

// Number of arguments a call takes. Cannot fail.
inline int cobol_call_arity(CallOp op) noexcept { return replay::op_arity(op); }

struct Call {
  CallOp op;
  uint32_t a = 0, b = 0;
};

// What makes a range performed: a PERFORM statement, the INPUT or OUTPUT
// PROCEDURE of a SORT or MERGE, or the runtime entering a declarative
// section.
enum class PerformVia : uint8_t { Statement, Sort, Declarative };

// A PERFORM of a range, as written (resolved to procedure numbers). Its
// place is that of the statement's verb (PERFORM, SORT, MERGE) wherever
// the procedure names stand; a declarative's is its USE statement (or,
// without one, the procedure it is entered from).
struct PerformRef {
  uint16_t from;           // procedure that contains the statement
  uint16_t start, end;     // the range: start THRU end (end = start alone)
  uint16_t file;
  uint32_t line;           // line of the verb
  uint16_t column = 0;     // column of the verb, from 1 (0: unknown)
  PerformVia via = PerformVia::Statement;
};

// What makes a GO TO: the statement, or a handler in force that a
// command can raise (EXEC CICS HANDLE CONDITION or HANDLE AID, EXEC SQL
// WHENEVER), or EXEC CICS HANDLE ABEND LABEL, whose label an abend
// anywhere after it enters.
enum class GotoVia : uint8_t { Statement, Condition, Aid, Whenever, Abend };

// One target of a GO TO statement, or of an ALTER (altered = true). Its
// place is that of the verb (GO or ALTER; EXEC for a handler).
struct GotoRef {
  uint16_t from;
  uint16_t target;
  uint16_t file;
  uint32_t line;           // line of the verb
  bool altered;
  uint16_t column = 0;     // column of the verb, from 1 (0: unknown)
  GotoVia via = GotoVia::Statement;
  std::string command;     // a handler's: the command that raises it ("CICS READ")
  uint32_t handlerLine = 0;  // a handler's: line of its HANDLE or WHENEVER
};

// A statement that matters to control flow as the program runs it, in
// source order: what the report's own model of control flow (the per-range
// facts) is made from. The library is told only what the collection calls
// say.
enum class FlowOp : uint8_t {
  Perform,       // ref: index into Program::performs
  Goto,          // ref, count: indices into Program::gotos (one per target)
  Stop,          // STOP RUN, GOBACK, EXEC CICS RETURN, ABEND or XCTL: control
                 // does not come back
  ExitProgram,   // EXIT PROGRAM: leaves when the program is CALLed, else
                 // goes on with the next statement
  ExitParagraph, // EXIT PARAGRAPH: to the end of the paragraph
  ExitSection,   // EXIT SECTION: to the end of the section
  Halt,          // the end of an inline PERFORM UNTIL EXIT (or FOREVER)
                 // that no EXIT PERFORM leaves: nothing passes it
  MayLeave,      // EXEC CICS XCTL with NOHANDLE or RESP: leaves unless it fails
  Open,          // IF (ref 0, its THEN branch begins) or EVALUATE (ref 1)
  Branch,        // ELSE, WHEN, WHEN OTHER: the next branch (ref 1: the
                 // branch taken when no other is, ELSE or WHEN OTHER)
  Close,         // the end of the IF or EVALUATE: control goes on when
                 // some branch completes, or when none is taken
};

struct FlowStep {
  FlowOp op;
  bool outer;              // outside loops and conditional phrases (IF
                           // and EVALUATE branches are Open/Branch/Close
                           // steps): a transfer here ends the path
  bool depending = false;  // Goto: GO TO ... DEPENDING ON, which falls
                           // through when no target is chosen
  uint16_t proc;           // the procedure that holds it
  uint32_t ref = 0, count = 0;
  uint16_t file = 0;
  uint32_t line = 0;
  uint16_t column = 0;     // of the verb
};

// A procedure name that names no procedure, or more than one.
struct UnresolvedRef {
  std::string name, qual;  // as the program writes them (upper case)
  uint16_t file;
  uint32_t line;
  uint16_t column;         // of the name, from 1
  uint16_t from;           // the procedure holding the statement (0xFFFF: none)
  bool ambiguous;          // names more than one
  std::vector<uint16_t> candidates;  // ambiguous: the procedures it may name
  std::string verb;        // "PERFORM", "GO TO", "ALTER", ...
};

struct EntryPoint {
  uint16_t proc;           // startProc of its record
  std::string name;        // "" for the program's start, else the ENTRY literal
  uint16_t file;
  uint32_t line;
  uint16_t column = 0;     // column of ENTRY (or of the first procedure)
};

struct Diagnostic {
  uint16_t file;
  uint32_t line;           // 0 when there is none
  bool error;              // the program (or file) cannot be analysed
  std::string message;
  bool note = false;       // for information: the analysis is whole
  std::string member;      // a copy member not found: its name as written
};

// One program: its procedures and the collection calls for it, ending with
// fini_goto_prfm_list and one `entry` pseudo-call per entry point. When
// `error` is set (too many procedures or ranges, a truncated procedure
// division, a copy member missing from it) the calls are empty and the
// program must not be analysed.
struct Program {
  std::string name;
  uint16_t file;
  uint32_t line;           // line of PROGRAM-ID (or of its division header)
  uint32_t procLine;       // line of PROCEDURE DIVISION; 0 when none
  uint32_t realProcs = 0;  // procedures of the program itself (n)
  std::vector<Procedure> procs;      // n real ones, then the tails
  std::vector<EntryPoint> entries;
  std::vector<PerformRef> performs;  // in source order
  std::vector<GotoRef> gotos;        // in source order, ALTER targets last
  std::vector<GotoRef> bareGotos;    // GO TO. statements (ALTER sets the target; 0xFFFF here)
  std::vector<Call> calls;
  uint32_t rangeCount = 0;           // distinct perform pairs plus entry ranges
  bool error = false;
  std::vector<FlowStep> flow;        // in source order, grouped by procedure
  std::vector<uint16_t> handlerEntries;  // procedures an abend (HANDLE ABEND
                                         // LABEL) or GO TO ENTRY enters
  std::vector<UnresolvedRef> unresolved;  // in source order
  bool nested = false;               // contained in another program
};

// What the copy-member search has learnt: the names in each folder (listed
// once) and the text of each member read. One cache serves every scan of a
// run, so a member used by many files is read once.
struct CopyCache {
  std::unordered_map<std::string, std::unordered_set<std::string>> folders;
  std::unordered_map<std::string, std::string> members;
  // The outcome of each search, keyed by what decides it (the folders
  // searched, the including file's folder, the name as written): the
  // member's path and its text in `members`, or no text when no folder
  // has it. A team's tree names the same members from file after file.
  struct Lookup {
    std::string path;
    const std::string* text = nullptr;
    uint32_t binaryLine = 0;   // the first line of the text holding binary data, or 0
    uint32_t lines = 0;        // the lines of the text (a last one without its line end counted)
    std::string refused;       // why a file of the name was not taken (a pipe, a device), or empty
  };
  std::unordered_map<std::string, Lookup> lookups;
  // The copy folders and extensions of each kind of search made, by
  // number: a lookup's key holds the number, not the folders, which a run
  // may give by the hundred.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> searches;
  // Per folder listed, every name of a file in it cut at each of its dots
  // ("A.B.cpy": "A", "A.B", "A.B.cpy"): a member name that is none of them
  // is in the folder under no extension at all.
  std::unordered_map<std::string, std::unordered_set<std::string>> stems;
  // Texts that stand for files of those paths, looked up before `members`
  // (the language server's open documents, not copied per scan).
  const std::map<std::string, std::string>* open = nullptr;
};

constexpr uint32_t COPY_LINES_DEFAULT = 1000000;

struct ScanOptions {
  SourceFormat format = SourceFormat::Fixed;
  std::vector<std::string> copyDirs;  // searched after the file's own folder
  std::vector<std::string> copyExts;  // tried after the built-in extensions
  // Compile-time names (-D NAME[=VALUE]) that >>IF and >>DEFINE see, with
  // their values ("" for a name defined without one).
  std::vector<std::pair<std::string, std::string>> defines;
  bool strictCopy = false;            // a missing copy member is an error
                                      // wherever it is
  CopyCache* cache = nullptr;         // null: a cache for this scan alone
  // The most lines that COPY may bring into one file, all its members and
  // their members counted at each inclusion: past it the file gets one
  // error and no more members. The largest expansion of a real program at
  // hand is 6,062 lines; the default leaves room for libraries 150 times
  // that and still ends a runaway expansion in about a second.
  uint32_t maxCopyLines = COPY_LINES_DEFAULT;
};

struct ScanResult {
  std::vector<std::string> files;     // [0] the scanned file, then copy members
  std::vector<std::string> texts;     // the text of each of files, as read
                                      // (so reports can quote lines and
                                      // read suppression comments)
  std::vector<Program> programs;
  std::vector<Diagnostic> diags;      // in the order found
  bool fatal = false;                 // the file as a whole is not analysable
  bool member = false;                // no program, but COBOL: a copy member (one note)
};

// Scans the source `text` of the file `path` (used for diagnostics and for
// finding copy members). Returns every program found; a file that is
// binary, has no PROCEDURE DIVISION or cannot be read as COBOL gets `fatal`
// and an error diagnostic. Cannot fail (exhausted memory throws
// std::bad_alloc).
ScanResult cobol_scan(std::string_view text, const std::string& path, const ScanOptions& opts);

// Reads the file at `path` into `out`. Returns false when it cannot be
// read or is not a regular file (a folder, a pipe, a device).
bool cobol_read_file(const std::string& path, std::string& out);

// What the file at `path` is when it is neither a regular file nor a
// folder, for a message ("a named pipe (FIFO), not a regular file", a
// socket, a character or block device); "" for a regular file, a folder
// or no file at all. Reading such a file may block for ever (a FIFO
// without a writer) or never end (a device). Cannot fail.
std::string cobol_not_regular(const std::string& path);

// Why the file at `path` cannot be read, for a message: "no such file",
// "a folder, not a file", or "cannot read the file: " and the system's
// reason. Cannot fail.
std::string cobol_read_error(const std::string& path);

// The call script of one program, in the replay tool's format, ending with
// `analyse_performs 0`. Cannot fail.
std::string cobol_call_script(const ScanResult& scan, const Program& prog);

// "file:line" for diagnostics and reports ("file" alone when line is 0).
// Cannot fail.
std::string cobol_where(const ScanResult& scan, uint16_t file, uint32_t line);

}  // namespace vetaid::cobol
