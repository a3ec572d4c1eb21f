// What holds for each PERFORM range on its own, worked out by vetaid-cobol
// from the library's per-range results: the range's own procedures (the
// mode-1 run), the PERFORMs and GO TOs in them and the procedures' exit
// flags. The library answers per group of overlapping ranges and per
// recursive component, conservatively, as a compiler must be told; these
// facts name the range or paragraph a person has to look at. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cobol/facts/results.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::cobol {

constexpr uint32_t FACT_NONE = 0xFFFFFFFF;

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
  bool canEnd = false;             // it, or a range it performs, can end the program
  uint32_t endsVia = FACT_NONE;    // the PERFORM through which it can (when not its own)
  bool returns = true;             // the end of its span is reached and falls out
  uint32_t cycle = FACT_NONE;      // index into Facts::cycles
  std::vector<uint32_t> escapes;   // indices into Program::gotos leaving the span
};

// A set of ranges that perform one another (a strongly connected part of
// the graph of ranges, a single range that performs itself included).
struct Cycle {
  std::vector<uint32_t> ranges;    // ascending
  std::vector<uint32_t> performs;  // the PERFORMs between them (Program::performs)
};

struct Facts {
  std::vector<RangeFacts> ranges;  // per perform number, as Results::ranges
  std::vector<Cycle> cycles;       // in order of their lowest range
  std::vector<uint16_t> unreachable;   // procedures no entry point reaches
  std::vector<uint32_t> performRange;  // per Program::performs: its range, or FACT_NONE
};

// Works out the facts of every range. Cannot fail (exhausted memory throws
// std::bad_alloc).
Facts facts_compute(const Program& prog, const Results& res);

// Whether procedure p lies in range k's THRU span (never, for an entry
// range or a backwards one). Cannot fail.
bool facts_in_span(const RangeFacts& r, uint32_t p);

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
