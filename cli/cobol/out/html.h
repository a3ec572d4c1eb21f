// The HTML page of a vetaid-cobol run: one self-contained file (its style
// sheet, script and data inline, no network) with an overview of every
// program and, per program, its findings, its PERFORM ranges with their
// facts and the library's group and component answers, the graph of ranges
// as SVG and the source listing of the procedure division.
//
// The page is made in steps: html_part() where each program is analysed,
// html_layout() once for the run (so that Graphviz runs once or a few times
// per run, not once per program), then html_page(). Portable: the formatting needs no Windows; only running
// dot differs (html_dot.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cobol/facts/facts.h"
#include "cli/cobol/facts/findings.h"
#include "cli/cobol/facts/results.h"
#include "cli/cobol/front/scanner.h"

namespace vetaid::cobol {

// One edge of the graph of ranges: range `from` performs range `to` by the
// PERFORM (or SORT/MERGE procedure) at `line`.
struct HtmlEdge {
  uint32_t from, to;
  uint16_t file;
  uint32_t line;
};

// What the page says of one range beyond the library's answers.
struct HtmlRangeFacts {
  int canEnd = -1;                  // the range itself can end the program (1, 0; -1 unknown)
  int returns = -1;                 // the end of its span is reached and falls out (1, 0; -1 unknown)
  bool backwards = false;           // THRU end before start
  bool recursive = false;           // on a cycle of the graph of ranges
  std::vector<uint32_t> escapes;    // indexes into Program::gotos leaving it
};

// The findings and facts of one program, however they were worked out.
struct HtmlFacts {
  std::vector<Finding> findings;
  std::vector<HtmlRangeFacts> ranges;   // per perform number
  std::vector<HtmlEdge> edges;
  std::vector<uint16_t> unreachable;    // procedures no entry point reaches
};

// The page's view of the report's per-range facts and findings. Cannot
// fail.
HtmlFacts html_facts(const ScanResult& scan, const Program& prog, const Results& res, const Facts& facts,
                     const std::vector<Finding>& findings);

// One program's share of the page, made where the program was analysed (a
// worker process of --jobs sends it back as it is): its overview row and
// its section's data as JSON, and its graph of ranges in DOT, laid out when
// the page is written.
struct HtmlPart {
  std::string row;
  std::string data;
  std::string dot;
};

// The part of one program; the listing is read from scan.texts. Cannot fail.
HtmlPart html_part(const ScanResult& scan, const Program& prog, const Results& res, const HtmlFacts& facts);

// Lays out `graphs` (each a complete DOT digraph) with Graphviz's dot, in one
// or a few runs. Returns one SVG document per graph (empty where dot failed
// on that graph); when dot cannot be run at all returns an empty vector and
// says why in `why`. Cannot fail otherwise.
std::vector<std::string> html_run_dot(const std::vector<std::string>& graphs, std::string& why);

struct HtmlRun {
  std::string title;
  std::vector<HtmlPart> parts;      // in the order of the page
  std::vector<std::string> svgs;    // per part, laid out; empty: no graph
  std::vector<std::vector<std::string>> clusterSvgs;  // per part: its clusters' graphs when condensed
  bool dotRan = false;              // false: `dotNote` says why there are no graphs
  std::string dotNote;
  std::vector<std::string> failed;  // "file: message" of files not analysed
};

// Lays out the graphs of `run.parts` into `run.svgs` (html_run_dot), noting
// in `run.dotNote` when dot could not run. Cannot fail.
void html_layout(HtmlRun& run);

// The whole page. Cannot fail (exhausted memory throws std::bad_alloc).
std::string html_page(const HtmlRun& run);

// `s` as a JSON string literal that is also safe inside an HTML <script>
// element: <, >, & and the line separators are escaped, invalid UTF-8 bytes
// are read as Latin-1. Cannot fail.
std::string html_json_string(std::string_view s);

}  // namespace vetaid::cobol
