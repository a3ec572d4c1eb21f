// Synthetic procedure divisions for the PERFORM-range analysis: a program
// shape (sections of paragraphs, labels, GO TOs, PERFORM THRU ranges with
// controlled overlaps, ALTER targets) turned into the call script the
// compiler would make for it. Deterministic for a given seed. Used by the
// analysis benchmark and by vetaid-perfgen, which writes the script as text
// for vetaid-replay and for other benchmarks and tests.
//
// Shape: section 0 is the main line, a run of paragraphs that fall into one
// another, perform the first block and end the program. Every other section
// starts with a header that cannot be fallen into, followed by blocks: runs
// of 1 to `blockSize` paragraphs (with labels) that one PERFORM first THRU
// last covers, the first GO TO-ing the last (an exit paragraph). Each block
// performs the next one, so every block is reached, plus random blocks. A
// share of the sections is instead performed as a whole (PERFORM section:
// one range over all its paragraphs), the way larger programs are built.
// Overlaps come from PERFORM THRU ranges that span two neighbouring blocks,
// and from GO TOs out of a block to a paragraph of the same section (the
// range then runs on to the section's end).
//
// A corpus-like shape instead follows what the programs of the COBOL corpus
// look like (measured on its 328 programs): about one distinct PERFORM pair
// per six procedures, each pair performed about four times, a third of the
// pairs PERFORM THRU ranges, about half of the new pairs the largest so far
// when they first appear, 0.4 GO TOs per procedure, a section per 25
// procedures, performs that go forward (recursion is rare: 6 of the 328
// programs have any), and a couple of exits from the program.
#pragma once

#include <cstdint>
#include <string>

#include "cli/calls/script.h"

namespace vetaid::bench {

struct ProgramShape {
  uint32_t procs = 10000;            // procedures (at most 65,535)
  uint32_t sectionParas = 24;        // paragraphs per section, on average
  uint32_t blockSize = 3;            // paragraphs per PERFORM THRU block, at most
  uint32_t sectionPercent = 0;       // sections performed as a whole (no blocks inside)
  uint32_t labelPercent = 5;         // paragraphs followed by a label
  uint32_t extraPerforms = 100;      // random performs per 100 paragraphs
  uint32_t crossingPercent = 2;      // performs that span two blocks
  uint32_t gotoOutPermille = 5;      // GO TOs leaving their block, per 1000 paragraphs
  uint32_t alterPermille = 2;        // ALTERed paragraphs, per 1000 paragraphs
  uint32_t maxPairs = 65022;         // distinct PERFORM pairs at most (one more for the entry)
  bool increasing = false;           // instead: paragraph i performs i + 1 (pairs in increasing order)
  bool corpusLike = false;           // instead: the corpus-like shape above
  uint32_t backPermille = 0;         // corpus-like: performs of an earlier paragraph (recursion), per 1000
  uint64_t seed = 1;
};

// The benchmarks' named shapes: small, medium, large, sections, wide,
// limit, increasing, and corpus-1k, corpus-10k and corpus-65k (corpus-like
// at 1,000, 10,000 and 65,535 procedures). Returns false, with `shape` unchanged, for any
// other name.
bool program_shape_named(const std::string& name, ProgramShape& shape);

// The call script of the program, ending with `analyse_performs mode`, in
// the form script_parse produces. Returns a script without calls (and sets
// `*error`, when given) if the program would break the compiler's calling
// order. Throws nothing but std::bad_alloc.
replay::Script generate_program(const ProgramShape& shape, uint32_t mode, std::string* error = nullptr);

}  // namespace vetaid::bench
