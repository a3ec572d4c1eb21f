// Call scripts of vetaid-replay: the parser and the check of the calling
// order, with no Windows dependency (the same code is built natively, where
// its tests run under the sanitizers and it can be fuzzed).
//
// A script is text, one call per line; blank lines and lines whose first
// non-blank character is `#` are ignored. A line is an export name and its
// arguments separated by blanks; numbers are decimal or 0x hexadecimal and
// must fit 32 bits (procedure numbers 16 bits). Besides the collection
// exports a script has `entry P` (one entry-point record starting at
// procedure P) and `analyse_performs MODE`, which must be its last call.
//
// script_parse refuses, before anything is called, a malformed line and a
// script that breaks the order in which the compiler calls the library
// (anything before init_pridx, collection calls outside init_goto_prfm_list
// .. fini_goto_prfm_list, end_para with no open paragraph, a procedure
// number not below the table's size, analyse_performs before
// fini_goto_prfm_list or with no entry, too little EXTRA for the entry
// points' new perform numbers, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/calls/calls.h"

namespace vetaid::replay {


struct ScriptCall {
  Op op;
  uint32_t args[2];  // unused arguments are 0
  uint32_t line;     // 1-based line number in the script
};

struct Script {
  std::vector<ScriptCall> calls;  // in script order, entry lines included
  uint32_t procCount = 0;         // N of init_pridx
  uint32_t entryCount = 0;        // number of entry lines
  bool finished = false;          // has fini_goto_prfm_list
  bool analysed = false;          // ends with analyse_performs
};

// Parses and checks `text`. On success fills `script` and returns true; on
// refusal returns false with `error` set to "line N: <line>: <reason>" (the
// line as written, without its line end). Throws nothing but std::bad_alloc.
bool script_parse(std::string_view text, Script& script, std::string& error);

// The script's calls written out, one line each ("name arg..."), in the
// form script_parse reads. Throws nothing but std::bad_alloc.
std::string script_text(const Script& script);

}  // namespace vetaid::replay
