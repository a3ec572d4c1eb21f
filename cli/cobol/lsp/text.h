// Positions in a document's text as the Language Server Protocol gives
// them: zero-based lines and columns counted in UTF-16 code units. The text
// is kept as the editor sent it (UTF-8); bytes that are not valid UTF-8
// count as one unit each, so any text has a position for every byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vetaid::lsp {

struct Position {
  uint32_t line = 0, character = 0;
};

// Byte offsets of the start of every line ("\n", "\r\n" and a lone "\r"
// end a line). Throws nothing but std::bad_alloc.
std::vector<size_t> text_line_starts(std::string_view text);

// The byte offset of a position; a position past the end of its line is
// the line's end, one past the last line the end of the text. Cannot fail.
size_t text_offset(std::string_view text, const std::vector<size_t>& starts, Position p) noexcept;

// UTF-16 units in the bytes [from, to) of one line. Cannot fail.
uint32_t text_units(std::string_view text, size_t from, size_t to) noexcept;

// Replaces the text between two positions by `with` (an incremental
// change). Throws nothing but std::bad_alloc.
void text_replace(std::string& text, Position from, Position to, std::string_view with);

}  // namespace vetaid::lsp
