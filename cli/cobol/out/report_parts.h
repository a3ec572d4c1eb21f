// Pieces that the report's writers share. Internal to cli/cobol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cobol/out/report.h"

namespace vetaid::cobol::report {

// "123", or "MEMBER.cpy:12" for a line of a copy member; "-" for none.
std::string line_of(const ScanResult& scan, uint16_t file, uint32_t line);

// A procedure's name and header line: "NAME (12)".
std::string proc_at(const ScanResult& scan, const Program& prog, uint32_t p);

// The lines of the PERFORM statements naming range k, distinct, in source
// order; the scanner's records of declarative sections left out.
std::vector<uint32_t> perform_lines(const Program& prog, const Facts& facts, uint32_t k);

// Range k's body as the library answers it, for showing, in its order: in
// full, but of a performed range only the first FACT_PAST_LIMIT procedures
// past its THRU span (a GO TO out of every range of a large program would
// list the rest of the program once per range); `more` is set to how many
// are left out.
std::vector<uint16_t> body_shown(const Program& prog, const Results& res, uint32_t k, uint32_t& more);

// "yes", "no", "unknown" for 1, 0, -1.
const char* yes_no(int v);

// The GO TOs that leave some range, each once, with the ranges they leave.
struct Escape {
  uint32_t go;                      // index into Program::gotos
  std::vector<uint32_t> ranges;
};
std::vector<Escape> escapes(const Facts& facts);

}  // namespace vetaid::cobol::report
