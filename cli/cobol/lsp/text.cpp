/*
 * Turns the protocol's line and UTF-16 column positions into byte offsets in UTF-8 text and back
 * into unit counts. A table of line starts picks the line, then a walk over its characters adds up
 * units until the column is reached; an edit resolves both of its ends this way and splices the
 * bytes between them. The table fits one state of the text, so it has to be built again after an
 * edit.
 */
#include "cli/cobol/lsp/text.h"

namespace vetaid::lsp {

namespace {

// Length of the UTF-8 sequence at `p` (1 for an invalid byte), and the
// UTF-16 units it takes.
size_t utf8_step(std::string_view t, size_t p, uint32_t& units) noexcept {
  unsigned char c = static_cast<unsigned char>(t[p]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A stray continuation byte or a sequence cut off by the end of the text still advances one
  // byte, which keeps the callers' loops moving.
  if (n == 0 || p + n > t.size()) {
    units = 1;
    return 1;
  }
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(t[p + i]) >> 6) != 2) {
      units = 1;
      return 1;
    }
  // Only four-byte sequences lie above U+FFFF and need a surrogate pair.
  units = n == 4 ? 2 : 1;
  return n;
}

size_t line_end(std::string_view text, size_t from) noexcept {
  size_t e = from;
  while (e < text.size() && text[e] != '\n' && text[e] != '\r') ++e;
  return e;
}

}  // namespace

std::vector<size_t> text_line_starts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // The pair is one line end: "a\r\nb" gives the starts 0 and 3.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      starts.push_back(i + 1);
    } else if (text[i] == '\n') {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

size_t text_offset(std::string_view text, const std::vector<size_t>& starts, Position p) noexcept {
  if (p.line >= starts.size()) return text.size();
  size_t at = starts[p.line];
  size_t end = line_end(text, at);
  uint32_t seen = 0;
  while (at < end && seen < p.character) {
    uint32_t u;
    size_t n = utf8_step(text, at, u);
    // A position inside a surrogate pair lands before the character.
    if (seen + u > p.character) break;
    seen += u;
    at += n;
  }
  return at;
}

uint32_t text_units(std::string_view text, size_t from, size_t to) noexcept {
  uint32_t units = 0;
  while (from < to && from < text.size()) {
    uint32_t u;
    from += utf8_step(text, from, u);
    units += u;
  }
  return units;
}

void text_replace(std::string& text, Position from, Position to, std::string_view with) {
  std::vector<size_t> starts = text_line_starts(text);
  size_t a = text_offset(text, starts, from);
  size_t b = text_offset(text, starts, to);
  // With the ends reversed, b - a would wrap around to a huge length.
  if (b < a) std::swap(a, b);
  text.replace(a, b - a, with);
}

}  // namespace vetaid::lsp
