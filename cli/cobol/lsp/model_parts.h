// Helpers that the units of the language server's model share. Internal
// to cli/cobol/lsp.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cobol/lsp/model.h"

namespace vetaid::lsp {

constexpr uint16_t NONE = 0xFFFF;

bool word_char(char c);
char upper(char c);
std::string upper(std::string s);

// "NAME", "(unnamed paragraph)", "the end of the program".
std::string proc_label(const cobol::Program& prog, uint16_t p);

// The header of procedure p, its name the word to point at.
Place proc_place(const cobol::Program& prog, uint16_t p);

// Byte range [from, to) of line `line` (0-based) of file `file`.
bool line_bytes(const Model& m, uint16_t file, uint32_t line, size_t& from, size_t& to);

// Start of the whole word `w` on the bytes [from, to), case-insensitive;
// a match after the sequence and indicator areas is preferred; npos when
// it is not there.
size_t find_word(const std::string& t, size_t from, size_t to, const std::string& w);

}  // namespace vetaid::lsp
