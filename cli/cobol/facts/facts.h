// What holds for each PERFORM range on its own, worked out by vetaid-cobol
// from its own model of control flow as the program runs it: the steps of
// each procedure (Program::flow), where a PERFORM goes on only when the
// range it performs can return (a least fixpoint over the graph of
// ranges), EXIT PROGRAM goes on when the program is not CALLed, and a
// handler's transfer may happen but never has to. The library answers per
// group of overlapping ranges and per recursive component, conservatively,
// as a compiler must be told, and numbers the ranges; these facts name the
// range or paragraph a person has to look at. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cobol/facts/results.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::cobol {

constexpr uint32_t FACT_NONE = 0xFFFFFFFF;

// How many procedures past its THRU span a range's paths are followed (a
// GO TO that leaves the span can run on through the rest of the program,
// and every such range would hold all of it). Past the limit the range is
// `cut`: taken to return, its own procedures, PERFORMs and ways to end the
// program those the limit reached, while where its paths go on still
// counts as reached.
constexpr uint32_t FACT_PAST_LIMIT = 512;

struct RangeFacts {
  bool used = false;               // has a pair and an entry point reaches it
  bool entry = false;              // the range of an entry point
  bool backwards = false;          // THRU end stands before the start
  uint16_t start = 0, end = 0;     // its pair (entry ranges end at the tail)
  uint16_t last = 0;               // last procedure of the THRU span
  std::vector<uint16_t> own;       // its own procedures, ascending
  std::vector<uint32_t> performs;  // indices into Program::performs made in `own`
  std::vector<uint32_t> calls;     // ranges those PERFORMs name, ascending, distinct
  std::vector<uint32_t> firstCall; // per `calls` item: the first PERFORM naming it
  uint16_t ender = 0xFFFF;         // an own procedure that ends the program
  uint32_t enderStep = FACT_NONE;  // its statement (Program::flow); none: falling off the end
  bool canEnd = false;             // it, or a range it performs, can end the program
  uint32_t endsVia = FACT_NONE;    // the PERFORM through which it can (when not its own)
  bool returns = true;             // the end of its span is reached and falls out
  uint32_t cycle = FACT_NONE;      // index into Facts::cycles
  std::vector<uint32_t> escapes;   // indices into Program::gotos leaving the span
  bool cut = false;                // its paths were followed FACT_PAST_LIMIT procedures past its span
};

// A set of ranges that perform one another (a strongly connected part of
// the graph of ranges, a single range that performs itself included).
struct Cycle {
  std::vector<uint32_t> ranges;    // ascending
  std::vector<uint32_t> performs;  // the PERFORMs between them (Program::performs)
};

// Control falls from the procedure before `proc` into it, while range
// `range` is active and the program is CALLed (so an EXIT PROGRAM on the
// way ends the path), and `proc` starts a range that is performed.
struct FallInto {
  uint16_t proc;
  uint32_t range;
  uint32_t more = 0;        // performed procedures control falls on into after it
  uint16_t lastInto = 0;    // the last of them
};

struct Facts {
  std::vector<RangeFacts> ranges;  // per perform number, as Results::ranges
  std::vector<Cycle> cycles;       // in order of their lowest range
  std::vector<uint16_t> unreachable;   // procedures no entry point reaches
  std::vector<uint32_t> performRange;  // per Program::performs: its range, or FACT_NONE
  std::vector<std::vector<uint32_t>> performsOf;  // per range: the PERFORM statements naming it
  std::vector<FallInto> fallInto;  // by procedure, one each
  bool fallsOffEnd = false;        // control, the program CALLed, can run past the last statement
};

// How many procedures the THRU spans of a program's ranges may hold in all.
// Each range is walked over its span and lists its own procedures, so
// thousands of ranges that each span most of the program (every paragraph
// performed THRU one exit at the end) cost the square of the program;
// no program we know comes near this.
constexpr uint64_t FACT_SPAN_BUDGET = uint64_t(1) << 22;

// Why the facts of the program's ranges are not worked out (their spans
// hold more than FACT_SPAN_BUDGET procedures in all), or "". Cannot fail.
std::string facts_over_budget(const Program& prog, const Results& res);

// Works out the facts of every range. Cannot fail (exhausted memory throws
// std::bad_alloc).
Facts facts_compute(const Program& prog, const Results& res);

// Whether procedure p lies in range k's THRU span (never, for an entry
// range or a backwards one). Cannot fail.
bool facts_in_span(const RangeFacts& r, uint32_t p);

// The last procedure that range `start THRU end` runs: end's last
// paragraph when end is a section, cut at the end of the declarative
// section that start lies in. Cannot fail.
uint16_t facts_span_last(const Program& prog, uint16_t start, uint16_t end);

// Whether the PERFORM is the one the scanner records for a declarative
// section (run when its USE condition is raised, at its USE statement).
// Cannot fail.
bool facts_is_declarative(const Program& prog, const PerformRef& pr);

// "NAME", "NAME SECTION", "(unnamed paragraph)". Cannot fail.
std::string facts_proc_name(const Program& prog, uint32_t p);

// A range by its procedures: "A", "A THRU B", "program start at A",
// "ENTRY 'X'". Cannot fail.
std::string facts_range_name(const Program& prog, const Results& res, uint32_t k);

}  // namespace vetaid::cobol
