// What kind of text a file holds, judged from its lines before or after
// the front end reads it: COBOL at all (a program or a copy member) or
// prose, and whether fixed-format reading would cut code off at column 72.
// Both are looks at the raw lines, independent of the reading itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/cobol/front/line_index.h"

namespace vetaid::cobol::front {

// Whether the text reads as COBOL source: enough of its lines are data
// descriptions ("05 NAME PIC X."), statements, clauses, paragraph headers
// or fixed-format comments. Prose, Markdown or a list of names is not.
// Cannot fail.
bool looks_like_cobol(std::string_view text);

// Whether a line that is not a fixed-format comment says "PROCEDURE
// DIVISION": a program whose fixed reading found none lost it to the
// columns. Cannot fail.
bool mentions_procedure_division(std::string_view text);

// Lines whose text past column 72 looks like code that fixed format
// ignores (words, a period, a literal), rather than the identification
// area's tag or sequence number. `first` gets the first such line.
// `lines` indexes `text`. Cannot fail.
struct WideLines {
  uint32_t count = 0, first = 0;
};
WideLines code_past_column_72(std::string_view text, const LineIndex& lines);

}  // namespace vetaid::cobol::front
