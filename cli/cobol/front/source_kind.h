// What kind of text a file holds, judged from its lines before or after
// the front end reads it: COBOL at all (a program or a copy member) or
// prose, and whether fixed-format reading would cut code off at column 72.
// Both are looks at the raw lines, independent of the reading itself.
#pragma once

#include <cstdint>
#include <string_view>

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

// Whether a line (without its line end, the CR of a CRLF too) holds text past
// column 72 that looks like code fixed format ignores (words, a period, a
// literal), rather than the identification area's tag or sequence number.
// The lexer asks it of every line of the scanned file as it reads them.
// Cannot fail.
bool code_past_column_72(std::string_view ln);

// What code_past_column_72() looks at first, inline for the lexer's loop:
// code cut at the margin runs on across it, at most one blank between
// column 72 and what follows, while the identification area's tag or
// remark stands apart from the text before it. Three bytes tell, so the
// long lines of a fixed-format file cost next to nothing.
inline bool runs_across_column_72(std::string_view ln) {
  if (ln.size() <= 72) return false;
  return ln[72] != ' ' ? ln[71] != ' ' || ln[70] != ' ' : ln.size() > 73 && ln[73] != ' ' && ln[71] != ' ';
}

// The lines that hold code past column 72, counted over a text: `first`
// is the first such line.
struct WideLines {
  uint32_t count = 0, first = 0;
};

// Counts into `wide` the lines of `text` that hold code past column 72,
// numbering them from line + 1. Cannot fail.
void count_code_past_column_72(std::string_view text, uint32_t line, WideLines& wide);

// The wide lines of the whole `text` that are worth a warning: none when
// a directive in it sets the format. Cannot fail.
WideLines wide_lines_to_report(std::string_view text, WideLines wide);

}  // namespace vetaid::cobol::front
