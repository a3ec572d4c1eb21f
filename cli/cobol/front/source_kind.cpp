// Looks at a file's raw lines: whether they are COBOL at all, and whether
// fixed format would drop code written past column 72. Both look at each
// line on its own, so neither depends on how the front end reads it.
#include "cli/cobol/front/source_kind.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/cobol/front/front.h"

namespace vetaid::cobol::front {
namespace {

// Calls `each` with every line of `text`, without its line end.
template <class F>
void for_each_line(std::string_view text, F each) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view ln = text.substr(at, eol - at);
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    each(ln);
    at = eol + 1;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Calls `each` with the words of a line, split at blanks, in upper case,
// into one buffer reused from word to word, until it returns false.
template <class F>
void each_word(std::string_view s, F each) {
  std::string w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i == b) continue;
    w.assign(s.substr(b, i - b));
    for (char& c : w) c = upper(c);
    if (!each(w)) return;
  }
}

// A COBOL name: letters, digits and hyphens, with a letter, not starting
// or ending with a hyphen.
bool is_name(std::string_view w) {
  if (!w.empty() && w.back() == '.') w.remove_suffix(1);
  if (w.empty() || w.front() == '-' || w.back() == '-') return false;
  bool letter = false;
  for (char c : w) {
    if (c >= 'A' && c <= 'Z') letter = true;
    else if (!(c >= '0' && c <= '9') && c != '-' && c != '_' && c != ':') return false;
  }
  return letter;
}

bool is_level(std::string_view w) {
  if (w.empty() || w.size() > 2 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int n = std::stoi(std::string(w));
  return (n >= 1 && n <= 49) || n == 66 || n == 77 || n == 78 || n == 88;
}

// Words that begin a line of a program or a copy member: statements,
// their continuations, clauses of data and file descriptions.
bool is_line_word(std::string_view w) {
  static const WordSet kWords = {
      "ACCEPT", "ADD", "AND", "ASSIGN", "AT", "BY", "CALL", "CLOSE", "COMP", "COMP-3", "COMPUTE", "CONTINUE",
      "COPY", "DELETE", "DISPLAY", "DIVIDE", "ELSE", "END-CALL", "END-COMPUTE", "END-EVALUATE", "END-EXEC",
      "END-IF", "END-PERFORM", "END-READ", "END-SEARCH", "END-STRING", "END-WRITE", "ENTRY", "EVALUATE", "EXEC",
      "EXIT", "FD", "FROM", "FUNCTION", "GIVING", "GO", "GOBACK", "IF", "INITIALIZE", "INSPECT", "INTO", "INVALID", "MOVE",
      "MULTIPLY", "NOT", "OCCURS", "OPEN", "OR", "PERFORM", "PIC", "PICTURE", "READ", "RECORD", "REDEFINES",
      "RETURN", "REWRITE", "SD", "SEARCH", "SELECT", "SET", "SORT", "START", "STOP", "STRING", "SUBTRACT",
      "THEN", "THRU", "TO", "UNSTRING", "UNTIL", "USAGE", "USING", "VALUE", "VALUES", "VARYING", "WHEN",
      "WRITE"};
  std::string_view bare = !w.empty() && w.back() == '.' ? w.substr(0, w.size() - 1) : w;
  return kWords.count(bare);
}

// The part of a line that holds its text: past the sequence area when the
// first six columns are blank or digits (fixed format), else all of it.
// Sets `comment` for a fixed-format or floating comment line.
std::string_view line_text(std::string_view ln, bool& comment) {
  comment = false;
  bool fixed = ln.size() > 6 && std::all_of(ln.begin(), ln.begin() + 6, [](char c) {
                 return c == ' ' || (c >= '0' && c <= '9');
               });
  if (fixed && (ln[6] == '*' || ln[6] == '/')) comment = true;
  if (fixed && (ln[6] == ' ' || ln[6] == '-' || ln[6] == 'D' || ln[6] == 'd')) ln.remove_prefix(7);
  size_t b = 0;
  while (b < ln.size() && (ln[b] == ' ' || ln[b] == '\t')) ++b;
  if (b < ln.size() && ln.substr(b, 2) == "*>") comment = true;
  return ln;
}

// A line of literals alone, as in a long VALUE list: "'201',".
bool literals_line(std::string_view t) {
  size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
  if (b == std::string_view::npos || (t[b] != '\'' && t[b] != '"')) return false;
  char last = t[e];
  return last == t[b] || last == ',' || last == '.';
}

// Prose also starts lines with "If", "To" or "Copy". A statement in upper
// case or indented, as code is and prose is not, counts two; one in lower
// case at the margin (free format allows it) counts one.
int shape_weight(std::string_view t) {
  bool lower = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return !lower || t.find_first_not_of(" \t") >= 2 ? 2 : 1;
}

// How much a line's words say it is COBOL: 0, 1 or 2 (see shape_weight).
int words_weight(std::string_view t) {
  // The first two words, without a vector: this runs for every line of a
  // file that reads badly.
  std::string w[2];
  size_t count = 0;
  each_word(t, [&](const std::string& x) {
    w[count++] = x;
    return count < 2;
  });
  if (count == 0) return 0;
  if (is_level(w[0])) return count > 1 && is_name(w[1]) ? 2 : 0;
  if (is_line_word(w[0])) return shape_weight(t);
  if (w[0] == "PROGRAM-ID." || w[0] == "PROGRAM-ID") return 2;
  // A division, section or paragraph header: "NAME DIVISION.", "NAME
  // SECTION.", "NAME." alone or before a statement.
  if (!is_name(w[0])) return 0;
  if (count == 1) return w[0].size() > 1 && w[0].back() == '.' ? 2 : 0;
  if (w[1].rfind("DIVISION", 0) == 0 || w[1] == "SECTION.") return 2;
  return w[0].back() == '.' && is_line_word(w[1]) ? shape_weight(t) : 0;
}

// How much a line says it is COBOL, in its fixed-format columns or as a
// whole (a member may be written in either): 0, 1 or 2.
int line_weight(std::string_view ln) {
  bool comment = false;
  std::string_view t = line_text(ln, comment);
  if (comment) return 2;
  // A sequence number in columns 1-6 and an indicator: fixed-format text.
  if (ln.size() > 7 && std::all_of(ln.begin(), ln.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }) &&
      (ln[6] == ' ' || ln[6] == '-'))
    return 2;
  if (literals_line(ln)) return 2;
  return std::max(words_weight(t), t.size() != ln.size() ? words_weight(ln) : 0);
}

// Whether `text` holds `what` (upper case) in any case.
bool contains_upper(std::string_view text, std::string_view what) {
  return std::search(text.begin(), text.end(), what.begin(), what.end(),
                     [](char a, char b) { return upper(a) == b; }) != text.end();
}

}  // namespace

bool looks_like_cobol(std::string_view text) {
  size_t lines = 0, weight = 0;
  for_each_line(text, [&](std::string_view ln) {
    if (ln.find_first_not_of(" \t\f") == std::string_view::npos) return;
    ++lines;
    weight += line_weight(ln);
  });
  // A third of the lines (weight two each) leaves room for the literals,
  // conditions and SQL that a member's lines also hold; prose rarely has
  // one line in ten.
  return weight > 0 && weight * 3 >= lines * 2;
}

bool mentions_procedure_division(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view ln) {
    if (found || (ln.size() > 6 && (ln[6] == '*' || ln[6] == '/'))) return;
    // At most 64 words of a line are looked at.
    size_t n = 0;
    bool procedure = false;
    each_word(ln, [&](const std::string& x) {
      found = procedure && x.rfind("DIVISION", 0) == 0;
      procedure = x == "PROCEDURE";
      return !found && ++n < 64;
    });
  });
  return found;
}

bool code_past_column_72(std::string_view ln) {
  if (!runs_across_column_72(ln)) return false;
  // What lies past the margin first: a sequence number there, the most
  // common, is told from code by its few bytes alone.
  size_t after = ln.find_first_not_of(' ', 72);
  std::string_view tail = ln.substr(after, ln.find_last_not_of(' ') + 1 - after);
  // A blank, a literal's quote, a parenthesis or '=' anywhere in it, or a
  // period at its end: one loop that stops at the first, where
  // find_first_of() would call memchr for every byte.
  bool code = tail.back() == '.';
  for (size_t i = 0; i < tail.size() && !code; ++i) {
    const char c = tail[i];
    code = c == ' ' || c == '\'' || c == '"' || c == '(' || c == ')' || c == '=';
  }
  if (!code) return false;
  bool comment = false;
  line_text(ln, comment);
  return !(comment || ln[0] == '*' || ln.find('\t') != std::string_view::npos ||
           ln.substr(0, 72).find("*>") != std::string_view::npos);
}

void count_code_past_column_72(std::string_view text, uint32_t line, WideLines& wide) {
  for_each_line(text, [&](std::string_view ln) {
    ++line;
    if (code_past_column_72(ln) && wide.count++ == 0) wide.first = line;
  });
}

WideLines wide_lines_to_report(std::string_view text, WideLines wide) {
  // A directive that sets the format is obeyed when the file is read; no
  // --free is needed then. Looked for only when there is something to say.
  if (wide.count >= 3 && contains_upper(text, "SOURCE") &&
      (contains_upper(text, ">>SOURCE") || contains_upper(text, "SOURCE FORMAT") ||
       contains_upper(text, "SOURCEFORMAT")))
    wide = WideLines{};
  return wide;
}

}  // namespace vetaid::cobol::front
